// Text extraction from a station PDF. No single library offers a strict reader, so two are used:
// qpdf judges the file first (pdf_structure.cpp: cross-reference table, every object and every
// stream, with its repair logic switched off, so damage is a refusal rather than a silent
// reconstruction), and poppler,
// given only files qpdf accepted, supplies the page count, the empty-password opening and the
// words of each page in reading order. Both libraries keep quiet: their warnings would only
// clutter the builder's own output, and every problem they see ends as one fixed message here.

#include <algorithm>
#include <cmath>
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

std::size_t count_characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

// Words further apart than this many of their heights stay on separate lines even on one
// baseline: side-by-side sections stand some thirty apart, a spaced-out label one or two.
constexpr double MAX_WORD_GAP = 3.0;

// A word's box in the frame of its writing direction: where it starts and ends along the line,
// and where it lies across it.
struct Span {
  double start;
  double end;
  double low;
  double high;
};

Span span(const poppler::text_box& word) {
  const poppler::rectf box = word.bbox();
  switch (word.rotation()) {
    case 1:  // downwards
      return {box.top(), box.bottom(), box.left(), box.right()};
    case 2:  // leftwards
      return {-box.right(), -box.left(), box.top(), box.bottom()};
    case 3:  // upwards
      return {-box.bottom(), -box.top(), box.left(), box.right()};
    default:
      return {box.left(), box.right(), box.top(), box.bottom()};
  }
}

// True when `next` continues the printed line of `previous`: the same writing direction, level
// with it (sharing at least half the smaller one's height, so a raised mark still belongs to its
// line) and a little further along. `gap` is the distance between them in line heights.
bool continues_line(const poppler::text_box& previous, const poppler::text_box& next, double& gap) {
  if (previous.rotation() != next.rotation()) return false;
  const Span a = span(previous);
  const Span b = span(next);
  const double smaller = std::min(a.high - a.low, b.high - b.low);
  const double larger = std::max(a.high - a.low, b.high - b.low);
  if (!(smaller > 0)) return false;
  if (std::min(a.high, b.high) - std::max(a.low, b.low) < smaller / 2) return false;
  gap = (b.start - a.end) / larger;
  return gap >= -1.0 / 3 && gap <= MAX_WORD_GAP;
}

// The page's words in poppler's reading order, a line feed between printed lines. Reading order
// alone breaks a line where a wide gap stands in it (a label set as "新木場　方面" with the
// ideographic space drawn as an advance comes out as two lines), and raw content order depends
// on the order the generator drew in; the words' own boxes tell which belong to one line.
std::string page_text(const poppler::page& page) {
  std::string text;
  const std::vector<poppler::text_box> words = page.text_list();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      double gap = 0;
      if (!continues_line(words[i - 1], words[i], gap)) {
        text.push_back('\n');
      } else if (words[i - 1].has_space_after() || gap > 1.0 / 6) {
        text.push_back(' ');
      }
    }
    const poppler::byte_array utf8 = words[i].text().to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  return text;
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
      // Reading order: a printed hour column comes out as its own block of lines, and each row
      // of minutes as one line.
      const std::string utf8 = page_text(*page);
      if (index > 0) text.push_back('\n');
      characters += count_characters(utf8) + (index > 0 ? 1 : 0);
      if (characters > MAX_EXTRACTED_CHARACTERS) fail("timetable PDF contains no usable text or is too large");
      text += utf8;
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
