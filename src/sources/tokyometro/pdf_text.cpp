// Text extraction from a station PDF. No single library offers a strict reader, so two are used:
// qpdf judges the file first (pdf_structure.cpp: cross-reference table, every object and every
// stream, with its repair logic switched off, so damage is a refusal rather than a silent
// reconstruction), and poppler,
// given only files qpdf accepted, supplies the page count, the empty-password opening and the
// text of each page in reading order. Both libraries keep quiet: their warnings would only
// clutter the builder's own output, and every problem they see ends as one fixed message here.

#include <memory>
#include <mutex>
#include <stdexcept>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/text.hpp"
#include "sources/tokyometro/pdf_structure.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

namespace kivanto::tokyometro::detail {

namespace {

constexpr std::string_view PDF_MAGIC = "%PDF-";
constexpr int MAX_PAGES = 4;

[[noreturn]] void fail(const char* message) { throw TokyoMetroError(message); }

constexpr const char* UNSAFE = "timetable PDF cannot be read safely";
constexpr const char* PASSWORD = "password-protected timetable PDFs are not supported";

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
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

  switch (judge_pdf_structure(raw.data(), raw.size())) {
    case PdfStructure::sound:
      break;
    case PdfStructure::password:
      fail(PASSWORD);
    case PdfStructure::unsafe:
      fail(UNSAFE);
  }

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
