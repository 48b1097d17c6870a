// Text extraction from a station PDF. No single library offers a strict reader, so two are used:
// qpdf judges the file (cross-reference table, every object and every stream, with its repair
// logic switched off, so damage is a refusal rather than a silent reconstruction), and poppler,
// given only files qpdf accepted, supplies the page count, the empty-password opening and the
// text of each page in reading order. Both libraries keep quiet: their warnings would only
// clutter the builder's own output, and every problem they see ends as one fixed message here.

#include <memory>
#include <mutex>
#include <stdexcept>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/text.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

namespace kivanto::tokyometro::detail {

namespace {

constexpr std::string_view PDF_MAGIC = "%PDF-";
constexpr int MAX_PAGES = 4;
// Decoded stream bytes qpdf may produce while judging a file. A genuine station PDF decodes to a
// few megabytes at most; a compression bomb stops here instead of exhausting memory or time
// (poppler would otherwise inflate the same streams again while drawing text).
constexpr std::size_t MAX_DECODED_STREAM_BYTES = 64U * 1024U * 1024U;

[[noreturn]] void fail(const char* message) { throw TokyoMetroError(message); }

constexpr const char* UNSAFE = "timetable PDF cannot be read safely";
constexpr const char* PASSWORD = "password-protected timetable PDFs are not supported";

struct DecodedBudgetExceeded : std::runtime_error {
  DecodedBudgetExceeded() : std::runtime_error("decoded stream budget exceeded") {}
};

// Counts decoded bytes across every stream of one file and discards them.
class CountingSink : public Pipeline {
 public:
  explicit CountingSink(std::size_t& total) : Pipeline("count", nullptr), total_(total) {}
  void write(unsigned char const* /*data*/, size_t length) override {
    total_ += length;
    if (total_ > MAX_DECODED_STREAM_BYTES) throw DecodedBudgetExceeded();
  }
  void finish() override {}

 private:
  std::size_t& total_;
};

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Parses the file strictly and reads every object and stream once. Returns normally only for a
// file that needed no repair and produced no warning.
void judge_structure(std::string_view raw) {
  QPDF pdf;
  std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
  logger->discard();
  pdf.setLogger(logger);
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  try {
    pdf.processMemoryFile("timetable.pdf", raw.data(), raw.size(), "");
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) fail(PASSWORD);
    fail(UNSAFE);
  } catch (const std::exception&) {
    fail(UNSAFE);
  }
  try {
    std::size_t decoded = 0;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      if (!object.isStream()) continue;
      CountingSink sink(decoded);
      if (!object.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) fail(UNSAFE);
    }
    // Every page must resolve to a real page dictionary.
    (void)pdf.getAllPages();
  } catch (const TokyoMetroError&) {
    throw;
  } catch (const std::exception&) {
    fail(UNSAFE);
  }
  if (pdf.anyWarnings()) fail(UNSAFE);
}

std::size_t count_characters(const std::vector<char>& utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

}  // namespace

std::string extract_pdf_text(std::string_view raw) {
  if (raw.substr(0, PDF_MAGIC.size()) != PDF_MAGIC) fail("timetable response is not a PDF");
  if (raw.size() > MAX_PDF_BYTES) fail("timetable PDF is too large");

  judge_structure(raw);

  silence_poppler();
  std::string text;
  std::size_t characters = 0;
  try {
    // poppler reads from `raw` in place for the document's whole life; it outlives `document`.
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(raw.data(), static_cast<int>(raw.size()), "", ""));
    if (!document) fail(UNSAFE);
    if (document->is_locked()) fail(PASSWORD);
    const int pages = document->pages();
    if (pages < 1 || pages > MAX_PAGES) fail("timetable PDF has an unsupported page count");
    for (int index = 0; index < pages; ++index) {
      const std::unique_ptr<poppler::page> page(document->create_page(index));
      if (!page) fail(UNSAFE);
      // Reading order (the same arrangement pdftotext prints by default): a printed hour column
      // comes out as its own block of lines, and each row of minutes as one line.
      const poppler::byte_array utf8 =
          page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      if (index > 0) text.push_back('\n');
      characters += count_characters(utf8) + (index > 0 ? 1 : 0);
      if (characters > MAX_EXTRACTED_CHARACTERS) fail("timetable PDF contains no usable text or is too large");
      text.append(utf8.data(), utf8.size());
    }
  } catch (const TokyoMetroError&) {
    throw;
  } catch (const std::exception&) {
    fail(UNSAFE);
  }
  if (!text::is_valid_utf8(text) || text::is_blank(text)) fail("timetable PDF contains no usable text or is too large");
  return text;
}

}  // namespace kivanto::tokyometro::detail
