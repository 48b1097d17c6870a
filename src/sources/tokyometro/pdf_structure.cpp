// qpdf's strict judgement of a station PDF: recovery off, so a damaged cross-reference table or
// stream is a refusal rather than a silent reconstruction; every object and every stream read
// once; any warning counts as a failure; qpdf's own output discarded.

#include "sources/tokyometro/pdf_structure.hpp"

#include "sources/tokyometro/pdf_content.hpp"

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace kivanto::tokyometro::detail {

namespace {

// Decoded stream bytes qpdf may produce while judging a file. A genuine station PDF decodes to a
// few megabytes at most; a compression bomb stops here instead of exhausting memory or time
// (poppler would otherwise inflate the same streams again while drawing text).
constexpr std::size_t MAX_DECODED_STREAM_BYTES = 64U * 1024U * 1024U;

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

}  // namespace

PdfStructure judge_pdf_structure(const char* data, std::size_t size) {
  QPDF pdf;
  std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
  logger->discard();
  pdf.setLogger(logger);
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  try {
    pdf.processMemoryFile("timetable.pdf", data, size, "");
  } catch (const QPDFExc& error) {
    return error.getErrorCode() == qpdf_e_password ? PdfStructure::password : PdfStructure::unsafe;
  } catch (const std::exception&) {
    return PdfStructure::unsafe;
  }
  std::map<QPDFObjGen, std::size_t> stream_sizes;
  try {
    std::size_t decoded = 0;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      if (!object.isStream()) continue;
      const std::size_t before = decoded;
      CountingSink sink(decoded);
      if (!object.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) return PdfStructure::unsafe;
      stream_sizes.emplace(object.getObjGen(), decoded - before);
    }
    // Every page must resolve to a real page dictionary.
    (void)pdf.getAllPages();
  } catch (const std::exception&) {
    return PdfStructure::unsafe;
  }
  if (pdf.anyWarnings()) return PdfStructure::unsafe;
  // A sound file may still ask poppler for unbounded work while drawing its text.
  return content_work_is_bounded(pdf, stream_sizes) && !pdf.anyWarnings() ? PdfStructure::sound : PdfStructure::unsafe;
}

}  // namespace kivanto::tokyometro::detail
