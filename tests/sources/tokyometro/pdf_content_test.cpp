// Files whose text pass would run for minutes or take gigabytes: each is refused before poppler
// draws it, while the same construction at a timetable's scale is read. The files are written
// object by object here, since no drawing library makes such structures on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"
#include "support/test_support.hpp"

namespace kivanto::tokyometro {
namespace {

// The two tests here expect this exact message, so a TokyoMetroError from another check, such as
// the line grammar, does not pass for a refusal on work.
constexpr const char* UNSAFE = "timetable PDF cannot be read safely";
// /F1 is the name one_page gives Helvetica. A form with resources of its own has to define /F1
// again before it can show this text.
const std::string HELLO = "BT /F1 10 Tf 20 20 Td (hello) Tj ET";

// Without a stream, `dictionary` is the whole object body as written, so it can also be an array
// or null. With a stream, assemble adds the brackets and /Length itself.
struct Object {
  std::string dictionary;  // without the << >> of a stream's dictionary
  std::optional<std::string> stream;
};

Object stream(std::string dictionary, std::string data) { return {std::move(dictionary), std::move(data)}; }
Object plain(std::string dictionary) { return {std::move(dictionary), std::nullopt}; }

// Objects 1..n in order, with an exact cross-reference table (qpdf repairs nothing).
std::string assemble(const std::vector<Object>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object's header is written, because a cross-reference entry
    // must point at the first digit of "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n";
    if (objects[i].stream) {
      // /Length counts the data alone; the line feed before endstream is not part of it.
      out += "<< " + objects[i].dictionary + " /Length " + std::to_string(objects[i].stream->size()) + " >>\nstream\n" +
             *objects[i].stream + "\nendstream\nendobj\n";
    } else {
      out += objects[i].dictionary + "\nendobj\n";
    }
  }
  const std::size_t xref = out.size();
  // The table has one entry more than there are objects: number 0 is the head of the free list.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    // An entry must be exactly 20 bytes, because readers find entry N by multiplying: 10 digits, a
    // space, 5 digits, a space, the letter n, a space and the line feed.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  // /Root names object 1, so the first element of `objects` has to be the catalog.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A count of zero gives an empty string, which nested_states uses for a form without any q of its
// own.
std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Catalog (1), pages (2), page (3) with `contents` (4) and Helvetica as /F1 (5); objects 6... follow.
std::vector<Object> one_page(const std::string& contents, const std::string& resources = "",
                             const std::string& page_extra = "") {
  // The position in the vector is the object number, so these five must keep their order, and the
  // first object a caller appends becomes number 6. `resources` lands beside /Font inside the
  // resource dictionary, `page_extra` in the page dictionary itself.
  return {plain("<< /Type /Catalog /Pages 2 0 R >>"), plain("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
          plain("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
                "R >> " +
                resources + " >> " + page_extra + " >>"),
          stream("", contents), plain("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")};
}

// The box equals the page's MediaBox, so a form does not clip the text away.
const std::string FORM = "/Type /XObject /Subtype /Form /BBox [0 0 595 842]";

// Forms numbered from `first`, each drawing the next `fan_out` times as /X (through its own
// resources, or through the page's with `own_resources` false, each level then named /N<level>);
// the last shows the text.
void add_form_chain(std::vector<Object>& objects, int first, int levels, int fan_out, bool own_resources = true) {
  // With n levels the last form is drawn fan_out^(n-1) times for each drawing of the first: 9
  // levels of 3 give 3^8 = 6561 drawings, 6 levels give 243. The file itself grows only by one
  // object a level.
  for (int level = 0; level < levels; ++level) {
    // `first` must be the number the next appended object gets, that is objects.size() + 1 on
    // entry; otherwise the /X references point at the wrong objects.
    const int number = first + level;
    // Without resources of its own, level 0 draws /N1, level 1 draws /N2 and so on; form_chain
    // enters those names in the page's resources.
    const std::string name = own_resources ? "/X" : "/N" + std::to_string(level + 1);
    // The last form draws no further form, which ends the chain, and it carries its own /Font in
    // both variants.
    if (level + 1 == levels) {
      objects.push_back(stream(FORM + " /Resources << /Font << /F1 5 0 R >> >>", HELLO));
    } else if (own_resources) {
      objects.push_back(stream(
          FORM + " /Resources << /XObject << /X " + std::to_string(number + 1) + " 0 R >> /Font << /F1 5 0 R >> >>",
          repeat(name + " Do ", fan_out)));
    } else {
      // The dictionary has no /Resources at all, so the name can be found only through the page.
      objects.push_back(stream(FORM, repeat(name + " Do ", fan_out)));
    }
  }
}

std::string form_chain(int levels, int fan_out, bool own_resources = true) {
  std::string names;
  for (int level = 0; level < levels; ++level) {
    // /N0 is object 6, /N1 object 7 and so on, matching the `first` of 6 passed to add_form_chain
    // below.
    names += "/N" + std::to_string(level) + " " + std::to_string(6 + level) + " 0 R ";
  }
  std::vector<Object> objects = one_page(own_resources ? "/X Do" : "/N0 Do",
                                         own_resources ? "/XObject << /X 6 0 R >>" : "/XObject << " + names + ">>");
  add_form_chain(objects, 6, levels, fan_out, own_resources);
  return assemble(objects);
}

std::string annotation_chain(int levels, int fan_out) {
  // The page content shows only the text and never draws a form; the chain is reached through the
  // annotation's normal appearance, object 7. A count that followed the content stream alone would
  // miss it.
  std::vector<Object> objects = one_page(HELLO, "", "/Annots [6 0 R]");
  objects.push_back(plain("<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N 7 0 R >> >>"));
  add_form_chain(objects, 7, levels, fan_out);
  return assemble(objects);
}

// `count` square annotations without appearance streams: poppler makes one for each.
std::string bare_annotations(int count) {
  std::string references;
  // Object 6 is the array of references, so the annotations start at 7.
  for (int i = 0; i < count; ++i) references += std::to_string(7 + i) + " 0 R ";
  std::vector<Object> objects = one_page(HELLO, "", "/Annots 6 0 R");
  objects.push_back(plain("[" + references + "]"));
  for (int i = 0; i < count; ++i) {
    objects.push_back(plain("<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /C [1 0 0] >>"));
  }
  return assemble(objects);
}

std::string soft_mask_chain(int levels, int fan_out) {
  // gs puts the mask in force before the text and the rectangle are painted. The chain hangs on
  // the mask's group, object 7, and no Do operator in the page mentions it.
  std::vector<Object> objects = one_page("/G gs " + HELLO + " 0 0 100 100 re f", "/ExtGState << /G 6 0 R >>");
  objects.push_back(plain("<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 7 0 R >> >>"));
  add_form_chain(objects, 7, levels, fan_out);
  return assemble(objects);
}

std::string nested_states(int page_depth, int form_depth) {
  // The page's q operators are still open when /X is drawn, so the form's depth adds to them: 40 +
  // 40 makes 80, although neither stream goes beyond 40. With 30 + 30 the sum is 60.
  std::vector<Object> objects =
      one_page(repeat("q ", page_depth) + "/X Do" + repeat(" Q", page_depth), "/XObject << /X 6 0 R >>");
  objects.push_back(stream(FORM + " /Resources << /Font << /F1 5 0 R >> >>",
                           repeat("q ", form_depth) + HELLO + repeat(" Q", form_depth)));
  return assemble(objects);
}

// A page whose resources hold `count` fonts (all the same Helvetica).
std::string many_fonts(int count) {
  std::string fonts;
  for (int i = 0; i < count; ++i) fonts += "/G" + std::to_string(i) + " 5 0 R ";
  std::vector<Object> objects = one_page(HELLO);
  // The page object is replaced as a whole because one_page already writes a /Font dictionary;
  // passing the fonts as `resources` would give the page a second /Font key.
  objects[2] = plain(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R " +
      fonts + ">> >> >>");
  return assemble(objects);
}

// The first line of the text, or the refusal.
// `forms` forms, each with a Type 0 font whose ToUnicode map is some 600 KB among its resources:
// every drawing loads the font and parses the map again.
std::string map_loaded_by_forms(int forms) {
  std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> "
      "<FFFF> endcodespacerange\n";
  // A block is 1426 bytes (100 lines of 14 and 26 for its two keywords), so 400 make 570,400.
  // Fifteen forms parse about 8.5 MB in total, four about 2.3 MB. A bfchar block may hold at most
  // 100 entries, hence the many blocks.
  for (int block = 0; block < 400; ++block) {
    map += "100 beginbfchar\n" + repeat("<0001> <0041>\n", 100) + "endbfchar\n";
  }
  map += "endcmap end end";
  std::string names;
  std::string draws;
  for (int i = 0; i < forms; ++i) {
    // Objects 6, 7 and 8 are the font, its descendant and the map, so the forms start at 9.
    names += "/N" + std::to_string(i) + " " + std::to_string(9 + i) + " 0 R ";
    draws += "/N" + std::to_string(i) + " Do ";
  }
  // The text stands at y 20, above the forms' glyphs at y 10, and the test expects it as the first
  // line.
  std::vector<Object> objects = one_page(draws + HELLO, "/XObject << " + names + ">>");
  objects.push_back(
      plain("<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [7 0 R] "
            "/ToUnicode 8 0 R >>"));
  objects.push_back(
      plain("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName "
            "/Foo /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 1000 /Descent 0 "
            "/CapHeight 1000 /StemV 80 >> >>"));
  objects.push_back(stream("", map));
  for (int i = 0; i < forms; ++i) {
    objects.push_back(stream(FORM + " /Resources << /Font << /C 6 0 R >> >>", "BT /C 10 Tf 10 10 Td <0001> Tj ET"));
  }
  return assemble(objects);
}

// A free-form triangle mesh filled by sh: flag, x, y and an RGB colour of one byte each per vertex.
std::string mesh_shading(int triangles) {
  std::string data;
  unsigned value = 1;
  // Three vertices of six bytes make a triangle, so 4000 triangles are 72,000 bytes and 100 are
  // 1800.
  for (int i = 0; i < triangles * 3 * 6; ++i) {
    // A fixed seed and wrapping unsigned arithmetic give the same mesh on every run.
    value = value * 1103515245U + 12345U;
    // Byte 0 of a vertex is its edge flag. Zero starts a new triangle, so vertices are taken in
    // threes and none is shared with the triangle before.
    data.push_back(i % 6 == 0 ? '\0' : static_cast<char>(value >> 24));
  }
  std::vector<Object> objects = one_page("/Sh sh " + HELLO, "/Shading << /Sh 6 0 R >>");
  // /Decode stretches the byte range 0 to 255 over the page's width and height and over 0 to 1 for
  // each colour component.
  objects.push_back(
      stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
             "/BitsPerFlag 8 /Decode [0 595 0 842 0 1 0 1 0 1]",
             data));
  return assemble(objects);
}

// A separation colour whose tint transform is `function` (object 7), set before the text.
std::string tinted(const std::string& dictionary, const std::string& data) {
  std::vector<Object> objects =
      one_page("/CS1 cs 0.5 scn " + HELLO, "/ColorSpace << /CS1 [/Separation /Spot /DeviceGray 7 0 R] >>");
  // Takes number 6, so that the function appended next becomes object 7, the one the colour space
  // names.
  objects.push_back(plain("null"));
  objects.push_back(stream(dictionary, data));
  return assemble(objects);
}

// Turns both results into a string that one comparison can check. Only TokyoMetroError is caught;
// any other exception leaves the function and fails the test.
std::string outcome(const std::string& pdf) {
  try {
    const detail::CleanLines text = detail::clean_lines(detail::extract_pdf_text(pdf));
    // An extraction without lines gets a text of its own, so it matches neither the refusal nor
    // "hello".
    return text.lines.empty() ? "(no text)" : std::string(text.lines.front());
  } catch (const TokyoMetroError& error) {
    return error.what();
  }
}

// A row needs both halves to pass: the refused file shows that a limit exists, the read one that
// the construction as such is not forbidden.
TEST(TokyoMetroPdfWork, ConstructionsBeyondATimetableAreRefusedAndTheirSmallFormsRead) {
  struct Case {
    const char* name;
    std::string refused;
    std::string read;  // the same construction at a timetable's scale
  };
  // Two pixels of 8-bit grey need two bytes, and "ab" is exactly that, so EI stands where the
  // dimensions say the data ends.
  const std::string image = "q 1 0 0 1 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI Q ";
  // Some rows bracket a limit closely: 14 nested forms are refused and 12 read, 65 open q refused
  // and 63 read. The 9-level rows nest less deeply than the 12 levels that are read, so only their
  // 6561 drawings can have them refused. The calculator rows run 1400 operators against 20, and
  // the large sampled function declares 2048 x 2048 = 4,194,304 values.
  const std::vector<Case> cases = {
      {"forms nested too deep", form_chain(14, 1), form_chain(12, 1)},
      {"each form drawing the next twice", form_chain(20, 2), form_chain(8, 2)},
      {"fan-out within the nesting limit", form_chain(9, 3), form_chain(6, 3)},
      {"forms found through the page's resources", form_chain(9, 3, false), form_chain(6, 3, false)},
      {"annotation appearances", annotation_chain(9, 3), annotation_chain(6, 3)},
      {"annotations without appearance streams", bare_annotations(2001), bare_annotations(50)},
      {"soft-mask groups set by gs", soft_mask_chain(9, 3), soft_mask_chain(6, 3)},
      {"q nested deep in the page", nested_states(65, 0), nested_states(63, 0)},
      {"q depth summed across a form", nested_states(40, 40), nested_states(30, 30)},
      {"marked content nested deep", assemble(one_page(repeat("/P BMC ", 65) + HELLO)),
       assemble(one_page(repeat("/P BMC ", 64) + HELLO + repeat(" EMC", 64)))},
      {"a million operators", assemble(one_page(repeat("n ", 1000001) + HELLO)),
       assemble(one_page(repeat("n ", 100000) + HELLO))},
      {"inline image data holding EI", assemble(one_page(repeat("q BI /W 2 /H 1 /BPC 8 /CS /G ID aEIq Q ", 1) + HELLO)),
       assemble(one_page(repeat(image, 10) + HELLO))},
      // An image longer than its data: poppler reads on past its end up to the next "EI", here
      // inside a string that holds operators qpdf counts as one token.
      {"an inline image whose data runs short",
       assemble(one_page("BI /W 200 /H 1 /BPC 8 /CS /G ID ab EI (xEI " + repeat("q ", 70) + ") pop " + HELLO)),
       assemble(one_page("BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI (" + repeat("q ", 70) + ") pop " + HELLO))},
      {"a content stream ending inside a string", assemble(one_page(HELLO + " (open")), assemble(one_page(HELLO))},
      {"fonts loaded by every page", many_fonts(4001), many_fonts(100)},
      {"a font's map parsed at every drawing", map_loaded_by_forms(15), map_loaded_by_forms(4)},
      {"a large mesh shading", mesh_shading(4000), mesh_shading(100)},
      {"a long calculator function",
       tinted("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{" + repeat(" dup pop", 700) + " }"),
       tinted("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{" + repeat(" dup pop", 10) + " }")},
      {"a sampled function of millions of values",
       tinted("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2048 2048] /BitsPerSample 8", std::string(64, 'x')),
       tinted("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", "\x00\xff")},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(outcome(entry.refused), UNSAFE) << entry.name;
    // Only the first line is compared, so a file may hold further text after it, as the one with
    // the mapped font does.
    EXPECT_EQ(outcome(entry.read), "hello") << entry.name;
  }
}

TEST(TokyoMetroPdfWork, FormsDrawingThemselvesAreRefused) {
  std::vector<Object> loop = one_page("/X Do", "/XObject << /X 6 0 R >>");
  // Object 6 draws 7 and 7 draws 6 again. The text comes after the second Do, so a reader that
  // merely cut the cycle could still reach it and give "hello", which the test does not accept.
  loop.push_back(stream(FORM + " /Resources << /XObject << /X 7 0 R >> >>", "/X Do"));
  loop.push_back(stream(FORM + " /Resources << /XObject << /X 6 0 R >> >>", "/X Do " + HELLO));
  EXPECT_EQ(outcome(assemble(loop)), UNSAFE);
}

TEST(TokyoMetroPdfWork, HostileFixtures) {
  for (const char* name : {"form_xobject_bomb_20.pdf", "q_nesting_4e6.pdf"}) {
    // These two are read from the shared data directory instead of being assembled here, and are
    // checked at both entry points: the bare extraction and the full parse.
    const std::string pdf = testing::read_bytes(testing::shared_data(std::string("hostile/") + name));
    EXPECT_EQ(outcome(pdf), UNSAFE) << name;
    try {
      // The URL has the official form, so the refusal has to come from the file's content. The
      // line after this call is reached only if nothing was thrown.
      parse_timetable_pdf(pdf, "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf");
      ADD_FAILURE() << name;
    } catch (const TokyoMetroError& error) {
      EXPECT_STREQ(error.what(), UNSAFE) << name;
    }
  }
}

}  // namespace
}  // namespace kivanto::tokyometro
