// The work a text extraction of a station PDF would do, reckoned from qpdf's reading of the file
// before poppler sees it. A file of a few kilobytes can make poppler run for minutes and take
// gigabytes: forms that draw other forms twice over double the work at every level, and
// four million `q` operators keep four million graphics states alive. So every content stream
// poppler's text pass runs (page contents, the forms they draw, soft-mask groups that `gs` sets,
// annotation appearances) is tokenised once, and the work of drawing the page is reckoned the way
// poppler will do it: a form costs its whole expanded content each time it is drawn, resource
// names resolve through the same chain of resource dictionaries, the graphics-state and
// marked-content stacks grow across form boundaries, every drawing with resources loads their
// fonts again, and shadings are filled. The reckoning of one form in one resource chain is kept,
// so a form drawn again costs one lookup here while still counting in full. Type 3 glyph
// procedures and pattern cells are left out: the text pass never runs them.
//
// The limits are far beyond any printed timetable (a few hundred lines of text and rules, a
// handful of nested groups) and far below what would take seconds or hundreds of megabytes.

#include "sources/tokyometro/pdf_content.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace kivanto::tokyometro::detail {

namespace {

// Decoded content bytes and tokens poppler would read over the whole document, counting every
// drawing of a form anew.
constexpr std::uint64_t MAX_CONTENT_BYTES = 16U * 1024U * 1024U;
constexpr std::uint64_t MAX_CONTENT_TOKENS = 1000000;
// Bytes of strings shown by Tj, TJ, ' and " over the whole document, every drawing counted.
constexpr std::uint64_t MAX_SHOWN_BYTES = 1024U * 1024U;
// Forms drawn inside forms, annotation appearances and soft masks included.
constexpr int MAX_FORM_NESTING = 12;
// Saved graphics states (q, and one per form being drawn) and open marked-content sequences.
constexpr int MAX_STATE_DEPTH = 64;
constexpr int MAX_MARKED_CONTENT_DEPTH = 64;
// Forms drawn over the whole document, every drawing counted. Each drawing of a form that has
// resources loads its fonts anew, and poppler's text pass compares every new font with all the
// fonts it has met: tens of thousands of drawings take minutes, a few thousand a fraction of a
// second.
constexpr std::uint64_t MAX_FORM_DRAWINGS = 2000;
// Fonts loaded (every font of a resource dictionary, each time the dictionary comes into use) and
// the decoded bytes of the streams they read: Type 1 and compact font programs, whose built-in
// encodings are read, and every other stream a font refers to (ToUnicode and encoding maps
// above all, whose parser reports each fault it meets at some microseconds a byte). The text
// pass leaves TrueType programs (FontFile2) unread.
constexpr std::uint64_t MAX_FONT_LOADS = 4000;
constexpr std::uint64_t MAX_FONT_PROGRAM_BYTES = 64U * 1024U * 1024U;
constexpr std::uint64_t MAX_FONT_MAP_BYTES = 8U * 1024U * 1024U;
// Shadings filled by sh, each counted as a fixed cost plus the decoded bytes of its mesh and
// function streams, every fill counted: twenty thousand mesh triangles take poppler seconds.
constexpr std::uint64_t SHADING_BASE_COST = 1024;
constexpr std::uint64_t MAX_SHADING_BYTES = 64U * 1024U;
// Functions are evaluated wherever a colour is set or a shading filled; poppler allocates every
// sample of a sampled function up front.
constexpr std::size_t MAX_CALCULATOR_FUNCTION_BYTES = 4096;
constexpr double MAX_FUNCTION_SAMPLES = 1048576;
// A stream holding more tokens than the whole document may have is refused while it is read.
constexpr std::uint64_t MAX_STREAM_TOKENS = MAX_CONTENT_TOKENS;

struct Refused : std::runtime_error {
  Refused() : std::runtime_error("content work beyond the limits") {}
};

// What drawing a named resource asks for: a form XObject (Do), an ExtGState whose soft mask is
// a group to be drawn (gs), or a shading (sh).
struct Invocation {
  enum class Kind { xobject, graphics_state, shading } kind;
  std::string name;
  int state_depth;  // q depth within the stream when the operator runs
  int marked_depth;
};

// One content stream read once.
struct StreamWork {
  std::uint64_t bytes = 0;
  std::uint64_t tokens = 0;
  std::uint64_t shown = 0;
  int max_state_depth = 0;
  int max_marked_depth = 0;
  std::vector<Invocation> invocations;
};

// The expanded cost of drawing one stream, everything it draws included.
struct Cost {
  std::uint64_t shading_bytes = 0;
  std::uint64_t forms = 0;
  std::uint64_t fonts = 0;
  std::uint64_t font_program_bytes = 0;
  std::uint64_t font_map_bytes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t tokens = 0;
  std::uint64_t shown = 0;
  int state_depth = 0;
  int marked_depth = 0;
  int nesting = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

void check(const Cost& cost) {
  if (cost.shading_bytes > MAX_SHADING_BYTES || cost.forms > MAX_FORM_DRAWINGS || cost.fonts > MAX_FONT_LOADS ||
      cost.font_program_bytes > MAX_FONT_PROGRAM_BYTES || cost.font_map_bytes > MAX_FONT_MAP_BYTES ||
      cost.bytes > MAX_CONTENT_BYTES || cost.tokens > MAX_CONTENT_TOKENS || cost.shown > MAX_SHOWN_BYTES ||
      cost.state_depth > MAX_STATE_DEPTH || cost.marked_depth > MAX_MARKED_CONTENT_DEPTH ||
      cost.nesting > MAX_FORM_NESTING) {
    throw Refused();
  }
}

void add(Cost& total, const Cost& part) {
  total.shading_bytes = saturating_add(total.shading_bytes, part.shading_bytes);
  total.forms = saturating_add(total.forms, part.forms);
  total.fonts = saturating_add(total.fonts, part.fonts);
  total.font_program_bytes = saturating_add(total.font_program_bytes, part.font_program_bytes);
  total.font_map_bytes = saturating_add(total.font_map_bytes, part.font_map_bytes);
  total.bytes = saturating_add(total.bytes, part.bytes);
  total.tokens = saturating_add(total.tokens, part.tokens);
  total.shown = saturating_add(total.shown, part.shown);
  total.state_depth = std::max(total.state_depth, part.state_depth);
  total.marked_depth = std::max(total.marked_depth, part.marked_depth);
  total.nesting = std::max(total.nesting, part.nesting);
  check(total);
}

bool shows_text(const std::string& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// Tokenises one decoded content stream. Each stream of a page's content array is read on its
// own and may not end inside a string or an inline image: poppler joins the streams, and a token
// running over the end of one would be read differently by the two libraries.
StreamWork read_stream(const std::string& data) {
  StreamWork work;
  work.bytes = data.size();
  auto input = std::make_shared<BufferInputSource>("content", data);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::uint64_t operand_strings = 0;
  std::string last_name;
  int state = 0;
  int marked = 0;
  std::size_t images = 0;
  for (;;) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
    const QPDFTokenizer::token_type_e type = token.getType();
    if (type == QPDFTokenizer::tt_eof) break;
    if (type == QPDFTokenizer::tt_bad) throw Refused();
    if (++work.tokens > MAX_STREAM_TOKENS) throw Refused();
    if (type == QPDFTokenizer::tt_string) {
      operand_strings += token.getValue().size();
      continue;
    }
    if (type == QPDFTokenizer::tt_name) {
      last_name = token.getValue();
      continue;
    }
    if (type != QPDFTokenizer::tt_word) continue;
    const std::string& op = token.getValue();
    if (op == "ID") {
      char after = 0;
      if (input->read(&after, 1) != 1) throw Refused();
      tokenizer.expectInlineImage(input);
      const QPDFTokenizer::Token image = tokenizer.readToken(input, "content", true);
      if (image.getType() != QPDFTokenizer::tt_inline_image) throw Refused();
      ++images;
      ++work.tokens;
      continue;
    }
    if (shows_text(op)) work.shown = saturating_add(work.shown, operand_strings);
    if (op == "q") {
      work.max_state_depth = std::max(work.max_state_depth, ++state);
      if (state > MAX_STATE_DEPTH) throw Refused();
    } else if (op == "Q") {
      if (state > 0) --state;
    } else if (op == "BMC" || op == "BDC") {
      work.max_marked_depth = std::max(work.max_marked_depth, ++marked);
      if (marked > MAX_MARKED_CONTENT_DEPTH) throw Refused();
    } else if (op == "EMC") {
      if (marked > 0) --marked;
    } else if (op == "Do" && !last_name.empty()) {
      work.invocations.push_back({Invocation::Kind::xobject, last_name, state, marked});
    } else if (op == "gs" && !last_name.empty()) {
      work.invocations.push_back({Invocation::Kind::graphics_state, last_name, state, marked});
    } else if (op == "sh" && !last_name.empty()) {
      work.invocations.push_back({Invocation::Kind::shading, last_name, state, marked});
    }
    operand_strings = 0;
    last_name.clear();
  }
  if (work.shown > MAX_SHOWN_BYTES) throw Refused();
  // Inline image data: qpdf takes it up to the first delimited EI, poppler reads the image's own
  // length (or its filter's) and then resumes after the first "EI" of any kind, which may stand
  // inside a later string, comment or image. So in a stream with inline images, every "EI" must
  // be the end of one of them: then both libraries resume at the same place.
  if (images > 0) {
    std::size_t terminators = 0;
    for (std::size_t at = data.find("EI"); at != std::string::npos; at = data.find("EI", at + 2)) ++terminators;
    if (terminators != images) throw Refused();
  }
  return work;
}

std::string decoded(QPDFObjectHandle stream) {
  const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The resource dictionaries a name is looked up in, innermost last, each named by the object
// that holds it (its identity in the memo).
struct Chain {
  std::vector<QPDFObjectHandle> dictionaries;
  std::vector<QPDFObjGen> owners;
};

Chain extended(const Chain& chain, QPDFObjectHandle resources, QPDFObjGen owner) {
  Chain result = chain;
  if (resources.isDictionary()) {
    result.dictionaries.push_back(resources);
    result.owners.push_back(resources.isIndirect() ? resources.getObjGen() : owner);
  }
  return result;
}

// poppler's lookup: the innermost dictionary whose category holds a non-null entry of the name.
QPDFObjectHandle lookup(const Chain& chain, const char* category, const std::string& name) {
  for (auto it = chain.dictionaries.rbegin(); it != chain.dictionaries.rend(); ++it) {
    QPDFObjectHandle dictionary = *it;
    QPDFObjectHandle entries = dictionary.getKey(category);
    if (!entries.isDictionary()) continue;
    QPDFObjectHandle found = entries.getKey(name);
    if (!found.isNull()) return found;
  }
  return QPDFObjectHandle::newNull();
}

bool is_form(QPDFObjectHandle object) {
  return object.isStream() && object.getDict().getKey("/Subtype").isName() &&
         object.getDict().getKey("/Subtype").getName() == "/Form";
}

class Reckoner {
 public:
  explicit Reckoner(const std::map<QPDFObjGen, std::size_t>& stream_sizes) : stream_sizes_(stream_sizes) {}

  // Cost of the page: its content streams and every annotation appearance.
  Cost page(QPDFObjectHandle page_object) {
    QPDFPageObjectHelper helper(page_object);
    const Chain chain = extended(Chain{}, helper.getAttribute("/Resources", false), page_object.getObjGen());
    Cost total = fonts(helper.getAttribute("/Resources", false));
    for (QPDFObjectHandle& stream : helper.getPageContents()) {
      const StreamWork work = read_stream(decoded(stream));
      add(total, draw(work, chain));
    }
    QPDFObjectHandle annotations = page_object.getKey("/Annots");
    if (annotations.isArray()) {
      for (QPDFObjectHandle annotation : annotations.aitems()) {
        if (!annotation.isDictionary()) continue;
        // Without an appearance stream poppler draws one it makes itself: a form all the same.
        Cost drawn;
        drawn.forms = 1;
        add(total, drawn);
        QPDFObjectHandle appearances = annotation.getKey("/AP");
        if (!appearances.isDictionary()) continue;
        QPDFObjectHandle normal = appearances.getKey("/N");
        std::vector<QPDFObjectHandle> streams;
        if (normal.isStream()) {
          streams.push_back(normal);
        } else if (normal.isDictionary()) {
          for (auto& entry : normal.ditems()) {
            if (entry.second.isStream()) streams.push_back(entry.second);
          }
        }
        for (QPDFObjectHandle& stream : streams) add(total, form(stream, chain, 0, 0));
      }
    }
    return total;
  }

 private:
  // The cost of a stream already read, drawn with `chain` (its own resources included).
  Cost draw(const StreamWork& work, const Chain& chain) {
    steps_ = saturating_add(steps_, work.tokens);
    if (steps_ > MAX_CONTENT_TOKENS) throw Refused();
    Cost cost;
    cost.bytes = work.bytes;
    cost.tokens = work.tokens;
    cost.shown = work.shown;
    cost.state_depth = work.max_state_depth;
    cost.marked_depth = work.max_marked_depth;
    check(cost);
    for (const Invocation& invocation : work.invocations) {
      QPDFObjectHandle target;
      if (invocation.kind == Invocation::Kind::shading) {
        // The text pass fills shadings too, subdividing every triangle or patch of a mesh and
        // evaluating its functions thousands of times: the work grows with their size.
        QPDFObjectHandle shading = lookup(chain, "/Shading", invocation.name);
        std::set<QPDFObjGen> seen;
        Cost fill;
        fill.shading_bytes = saturating_add(SHADING_BASE_COST, referred_stream_bytes(shading, 0, seen));
        add(cost, fill);
        continue;
      }
      if (invocation.kind == Invocation::Kind::xobject) {
        target = lookup(chain, "/XObject", invocation.name);
      } else {
        QPDFObjectHandle state = lookup(chain, "/ExtGState", invocation.name);
        if (!state.isDictionary()) continue;
        QPDFObjectHandle mask = state.getKey("/SMask");
        if (!mask.isDictionary()) continue;
        target = mask.getKey("/G");
      }
      if (!is_form(target)) continue;
      add(cost, form(target, chain, invocation.state_depth, invocation.marked_depth));
    }
    return cost;
  }

  // A form drawn at these depths of its caller.
  Cost form(QPDFObjectHandle stream, const Chain& caller, int state_depth, int marked_depth) {
    const QPDFObjGen id = stream.getObjGen();
    if (drawing_.count(id) != 0) throw Refused();  // a form that draws itself
    const Chain chain = extended(caller, stream.getDict().getKey("/Resources"), id);
    const auto key = std::make_pair(id, chain.owners);
    Cost inner;
    if (const auto known = memo_.find(key); known != memo_.end()) {
      inner = known->second;
    } else {
      auto read = streams_.find(id);
      if (read == streams_.end()) read = streams_.emplace(id, read_stream(decoded(stream))).first;
      drawing_.insert(id);
      inner = draw(read->second, chain);
      drawing_.erase(id);
      add(inner, fonts(stream.getDict().getKey("/Resources")));
      inner.forms = saturating_add(inner.forms, 1);
      check(inner);
      memo_.emplace(key, inner);
    }
    // Drawing a form saves the graphics state around it.
    Cost cost = inner;
    cost.state_depth = state_depth + 1 + inner.state_depth;
    cost.marked_depth = marked_depth + inner.marked_depth;
    cost.nesting = inner.nesting + 1;
    check(cost);
    return cost;
  }

  // What loading the fonts of a resource dictionary reads: poppler loads every font of it when
  // the dictionary comes into use, each font with the streams it refers to.
  Cost fonts(QPDFObjectHandle resources) {
    Cost cost;
    if (!resources.isDictionary()) return cost;
    QPDFObjectHandle entries = resources.getKey("/Font");
    if (!entries.isDictionary()) return cost;
    for (auto& entry : entries.ditems()) {
      cost.fonts = saturating_add(cost.fonts, 1);
      const FontBytes bytes = font_bytes(entry.second);
      cost.font_program_bytes = saturating_add(cost.font_program_bytes, bytes.programs);
      cost.font_map_bytes = saturating_add(cost.font_map_bytes, bytes.maps);
      check(cost);
    }
    return cost;
  }

  struct FontBytes {
    std::uint64_t programs = 0;
    std::uint64_t maps = 0;
  };

  FontBytes font_bytes(QPDFObjectHandle font) {
    const bool indirect = font.isIndirect();
    if (indirect) {
      if (const auto known = font_bytes_.find(font.getObjGen()); known != font_bytes_.end()) return known->second;
    }
    FontBytes bytes;
    std::set<QPDFObjGen> seen;
    bytes.maps = referred_stream_bytes(font, 0, seen, true);
    // The descriptors of the font and of a Type 0 font's descendant.
    std::vector<QPDFObjectHandle> descriptors{font.getKey("/FontDescriptor")};
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (descendants.isArray()) {
      for (QPDFObjectHandle descendant : descendants.aitems()) {
        if (descendant.isDictionary()) descriptors.push_back(descendant.getKey("/FontDescriptor"));
      }
    }
    std::set<QPDFObjGen> programs;
    for (QPDFObjectHandle descriptor : descriptors) {
      if (!descriptor.isDictionary()) continue;
      for (const char* key : {"/FontFile", "/FontFile3"}) {
        QPDFObjectHandle program = descriptor.getKey(key);
        if (!program.isStream() || !programs.insert(program.getObjGen()).second) continue;
        const auto size = stream_sizes_.find(program.getObjGen());
        if (size != stream_sizes_.end()) bytes.programs = saturating_add(bytes.programs, size->second);
      }
    }
    if (indirect) font_bytes_.emplace(font.getObjGen(), bytes);
    return bytes;
  }

  // Decoded bytes of the streams an object refers to, a few levels deep (a Type 0 font reaches
  // its maps through the descendant font and its descriptor), font programs left out when
  // `skip_programs`.
  std::uint64_t referred_stream_bytes(QPDFObjectHandle object, int depth, std::set<QPDFObjGen>& seen,
                                      bool skip_programs = false) {
    if (depth > 4) return 0;
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) return 0;
    std::uint64_t bytes = 0;
    if (object.isStream()) {
      const auto size = stream_sizes_.find(object.getObjGen());
      if (size != stream_sizes_.end()) bytes = size->second;
      return saturating_add(bytes, referred_stream_bytes(object.getDict(), depth + 1, seen, skip_programs));
    }
    if (object.isDictionary()) {
      for (auto& entry : object.ditems()) {
        if (skip_programs &&
            (entry.first == "/FontFile" || entry.first == "/FontFile2" || entry.first == "/FontFile3")) {
          continue;
        }
        bytes = saturating_add(bytes, referred_stream_bytes(entry.second, depth + 1, seen, skip_programs));
      }
    } else if (object.isArray()) {
      for (QPDFObjectHandle item : object.aitems()) {
        bytes = saturating_add(bytes, referred_stream_bytes(item, depth + 1, seen, skip_programs));
      }
    }
    return bytes;
  }

  const std::map<QPDFObjGen, std::size_t>& stream_sizes_;
  std::map<QPDFObjGen, FontBytes> font_bytes_;
  std::map<QPDFObjGen, StreamWork> streams_;
  std::map<std::pair<QPDFObjGen, std::vector<QPDFObjGen>>, Cost> memo_;
  std::set<QPDFObjGen> drawing_;
  std::uint64_t steps_ = 0;  // tokens walked here, memo hits not counted again
};

}  // namespace

// Sampled functions of at most MAX_FUNCTION_SAMPLES values and calculator functions of a few
// kilobytes, wherever they stand in the file.
void check_functions(QPDF& pdf, const std::map<QPDFObjGen, std::size_t>& stream_sizes) {
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dictionary = object.getDict();
    QPDFObjectHandle type = dictionary.getKey("/FunctionType");
    if (!type.isInteger()) continue;
    if (type.getIntValue() == 4) {
      const auto size = stream_sizes.find(object.getObjGen());
      if (size == stream_sizes.end() || size->second > MAX_CALCULATOR_FUNCTION_BYTES) throw Refused();
    } else if (type.getIntValue() == 0) {
      QPDFObjectHandle sizes = dictionary.getKey("/Size");
      QPDFObjectHandle range = dictionary.getKey("/Range");
      if (!sizes.isArray() || !range.isArray()) throw Refused();
      double samples = std::max(1, range.getArrayNItems() / 2);
      for (QPDFObjectHandle size : sizes.aitems()) {
        if (!size.isInteger() || size.getIntValue() < 1) throw Refused();
        samples *= static_cast<double>(size.getIntValue());
        if (samples > MAX_FUNCTION_SAMPLES) throw Refused();
      }
    }
  }
}

bool content_work_is_bounded(QPDF& pdf, const std::map<QPDFObjGen, std::size_t>& stream_sizes) {
  try {
    check_functions(pdf, stream_sizes);
    Reckoner reckoner(stream_sizes);
    Cost total;
    for (QPDFObjectHandle page : pdf.getAllPages()) add(total, reckoner.page(page));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kivanto::tokyometro::detail
