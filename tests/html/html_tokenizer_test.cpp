// The page readers' view of the tokenizer: events, attributes, content switching after start
// tags, and hostile input. Standard conformance is html_tokenizer_conformance_test.cpp.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "html/html_entities.hpp"
#include "html/html_tokenizer.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

// Events as one line each, easy to compare: "<a href=x|flag/>", "</a>", "'text'".
// A valueless attribute is written without "=".
class Log : public html::Handler {
 public:
  std::vector<std::string> events;
  int ends = 0;
  int text_calls = 0;

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool self_closing) override {
    std::string e = "<" + std::string(name);
    for (const html::Attribute& a : attributes) {
      e += " " + std::string(a.name);
      if (a.has_value) e += "=" + std::string(a.value);
    }
    e += self_closing ? "/>" : ">";
    events.push_back(e);
  }
  void end_tag(std::string_view name) override { events.push_back("</" + std::string(name) + ">"); }
  void text(std::string_view text) override {
    ++text_calls;
    EXPECT_FALSE(text.empty());
    events.push_back("'" + std::string(text) + "'");
  }
  void comment(std::string_view text) override { events.push_back("<!--" + std::string(text) + "-->"); }
  void end_document() override { ++ends; }
};

std::vector<std::string> events_of(std::string_view html) {
  Log log;
  html::tokenize(html, log);
  EXPECT_EQ(log.ends, 1);
  return log.events;
}

using Events = std::vector<std::string>;

TEST(HtmlTokenizer, ReaderEvents) {
  struct Case {
    const char* html;
    Events expected;
  };
  const Case cases[] = {
      // Names lower-cased; attributes in document order; the first of a repeated name wins.
      {"<TD Class=time DATA-X='1' class=other>", {"<td class=time data-x=1>"}},
      {"<a z=1 a=2 m=3>", {"<a z=1 a=2 m=3>"}},
      // Valueless and empty values differ; "=" with nothing after still has a value.
      {"<input disabled value=\"\" x=>", {"<input disabled value= x=>"}},
      // References decoded in text and values; a text run comes as one piece.
      {"<a title=\"&lt;&amp;&#x41;&#66;&quot;\">x &amp; y&nbsp;&#12354;&copy</a>",
       {"<a title=<&AB\">", "'x & y\u00a0\u3042\u00a9'", "</a>"}},
      // Old query strings in values keep "&copy=" and "&not1" as written; text does not.
      {"<a href='?a=1&copy=2&not1'>&not1</a>", {"<a href=?a=1&copy=2&not1>", "'\u00ac1'", "</a>"}},
      {"&notit; &notin; &unknown; & &#; &#x; &#0; &#x80; &#1114112;",
       {"'\u00acit; \u2209 &unknown; & &#; &#x; \ufffd \u20ac \ufffd'"}},
      // CR LF and lone CR read as LF, in text and attribute values.
      {"a\r\nb\rc<p title='x\r\ny\rz'>", {"'a\nb\nc'", "<p title=x\ny\nz>"}},
      // Self-closing: a start and then an end event.
      {"<br/><img src=a.png />", {"<br/>", "</br>", "<img src=a.png/>", "</img>"}},
      // Content as a browser reads it after these start tags.
      {"<title>A<b>&amp;</title>", {"<title>", "'A<b>&'", "</title>"}},
      {"<textarea><td></textarea>", {"<textarea>", "'<td>'", "</textarea>"}},
      {"<style>td>a{x:'</td>'}</style><p>", {"<style>", "'td>a{x:'</td>'}'", "</style>", "<p>"}},
      {"<script>if(a<b)s='</div>&amp;'</script>", {"<script>", "'if(a<b)s='</div>&amp;''", "</script>"}},
      {"<script><!--<script>x</script>y--></script>", {"<script>", "'<!--<script>x</script>y-->'", "</script>"}},
      {"<iframe><a></iframe><xmp><a></xmp><noembed><a></noembed><noframes><a></noframes>",
       {"<iframe>", "'<a>'", "</iframe>", "<xmp>", "'<a>'", "</xmp>", "<noembed>", "'<a>'", "</noembed>", "<noframes>",
        "'<a>'", "</noframes>"}},
      {"<plaintext></plaintext><a>", {"<plaintext>", "'</plaintext><a>'"}},
      // noscript is ordinary markup: scripting is off.
      {"<noscript><a>", {"<noscript>", "<a>"}},
      // "/>" does not end these elements in a browser: the content runs to the real end tag.
      {"<title/>Station</title>", {"<title/>", "'Station'", "</title>"}},
      // Comments, CDATA outside foreign content, and a DOCTYPE (not an event for readers).
      {"<!DOCTYPE html><!--a-b--><![CDATA[x]]>", {"<!--a-b-->", "<!--[CDATA[x]]-->"}},
      // Broken markup never swallows what follows more than a browser would.
      {"a < b <3 </ x> <", {"'a < b <3 '", "<!-- x-->", "' <'"}},
      {"<a href=x", {}},
      {"<td>1</td", {"<td>", "'1'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(events_of(c.html), c.expected) << c.html;
  }
}

TEST(HtmlTokenizer, TokenStreamModeNeitherSwitchesNorAddsEndTags) {
  Log log;
  html::TokenizerOptions options;
  options.token_stream = true;
  html::tokenize("<title><b>x</b></title><br/>", log, options);
  EXPECT_EQ(log.events, (Events{"<title>", "<b>", "'x'", "</b>", "</title>", "<br/>"}));
}

TEST(HtmlTokenizer, TextIsOneCallPerRunAndAViewWhenUnchanged) {
  const std::string page = "<td>Tokyo 東京 12:34</td><td>a&amp;b</td>";
  struct Views : html::Handler {
    std::vector<std::string> texts;
    std::vector<const char*> where;
    void start_tag(std::string_view, std::span<const html::Attribute>, bool) override {}
    void end_tag(std::string_view) override {}
    void text(std::string_view t) override {
      texts.emplace_back(t);
      where.push_back(t.data());
    }
  } views;
  html::tokenize(page, views);
  EXPECT_EQ(views.texts, (std::vector<std::string>{"Tokyo 東京 12:34", "a&b"}));
  ASSERT_EQ(views.where.size(), 2U);
  EXPECT_EQ(views.where[0], page.data() + 4);  // no copy for plain text
}

TEST(HtmlTokenizer, ManyAttributesKeepFirstOfEachNameInOrder) {
  // Past a handful of attributes repeated names are found by hashing; both ways must agree.
  std::string tag = "<x";
  for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
  for (int i = 0; i < 40; i += 3) tag += " A" + std::to_string(i) + "=dup";
  tag += " last>";
  std::string expected = "<x";
  for (int i = 0; i < 40; ++i) expected += " a" + std::to_string(i) + "=" + std::to_string(i);
  expected += " last>";
  EXPECT_EQ(events_of(tag), Events{expected});
  // The next tag starts afresh: its names are not taken for repeats of the last tag's.
  EXPECT_EQ(events_of(tag + "<y a0=new>"), (Events{expected, "<y a0=new>"}));
}

TEST(HtmlTokenizer, RepeatedAttributesAreCountedOnTheFirst) {
  // Readers that must refuse a tag naming one attribute twice see the count on the attribute
  // that was kept, both below and past the point where repeats are found by hashing.
  struct Repeats : html::Handler {
    std::vector<std::string> seen;
    void start_tag(std::string_view, std::span<const html::Attribute> attributes, bool) override {
      std::string line;
      for (const html::Attribute& a : attributes) {
        line += std::string(a.name) + (a.has_value ? "=" + std::string(a.value) : "") + "*" +
                std::to_string(a.repeats) + " ";
      }
      seen.push_back(line);
    }
    void end_tag(std::string_view) override {}
    void text(std::string_view) override {}
  };
  Repeats few;
  html::tokenize("<div data-misc class=x DATA-MISC=a data-misc=''><p a><p b=1 b>", few);
  EXPECT_EQ(few.seen, (std::vector<std::string>{"data-misc*2 class=x*0 ", "a*0 ", "b=1*1 "}));

  std::string tag = "<x";
  for (int i = 0; i < 20; ++i) tag += " a" + std::to_string(i);
  tag += " a3 a19=z a3>";
  Repeats many;
  html::tokenize(tag, many);
  ASSERT_EQ(many.seen.size(), 1u);
  EXPECT_NE(many.seen[0].find(" a3*2 "), std::string::npos) << many.seen[0];
  EXPECT_NE(many.seen[0].find(" a19*1 "), std::string::npos) << many.seen[0];
  EXPECT_NE(many.seen[0].find(" a18*0 "), std::string::npos) << many.seen[0];
}

TEST(HtmlTokenizer, FindAttribute) {
  struct Find : html::Handler {
    std::string found;
    void start_tag(std::string_view, std::span<const html::Attribute> attributes, bool) override {
      const html::Attribute* href = html::find_attribute(attributes, "href");
      const html::Attribute* rel = html::find_attribute(attributes, "rel");
      found = std::string(href != nullptr ? href->value : "-") + (rel == nullptr ? "|none" : "|");
    }
    void end_tag(std::string_view) override {}
    void text(std::string_view) override {}
  } find;
  html::tokenize("<a HREF='/s?a=1&amp;b=2' href=second>", find);
  EXPECT_EQ(find.found, "/s?a=1&b=2|none");
}

TEST(HtmlTokenizer, BytesThatAreNotUtf8PassThroughUnchanged) {
  // The readers check UTF-8 before tokenizing; here the tokenizer only must not make it worse.
  EXPECT_EQ(events_of("\xff<a t='\xc3'>\x80</a>"), (Events{"'\xff'", "<a t=\xc3>", "'\x80'", "</a>"}));
}

TEST(HtmlTokenizer, HostileInputStaysLinear) {
  // Deep nesting, an endless tag, an endless comment and a flood of references: each is one
  // pass with no recursion, so these finish at once whatever their size.
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<div>";
  Log log;
  html::tokenize(nested, log);
  EXPECT_EQ(log.events.size(), 200000U);

  std::string open_tag = "<a";
  for (int i = 0; i < 100000; ++i) open_tag += " b" + std::to_string(i);
  EXPECT_TRUE(events_of(open_tag).empty());  // a tag cut off by the end of input is dropped

  std::string references;
  for (int i = 0; i < 100000; ++i) references += "&CounterClockwiseContourIntegral&#x10FFFF";
  const Events events = events_of("<!--" + std::string(300000, '-') + references);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].size(), 300000U + references.size() + 7U);
}

TEST(HtmlTokenizer, NamedReferenceTableIsSortedAndComplete) {
  const auto table = html::detail::named_references();
  ASSERT_EQ(table.size(), 2231U);
  std::size_t longest = 0;
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].name, table[i].name);
    longest = std::max(longest, table[i].name.size());
  }
  EXPECT_EQ(longest, html::detail::MAX_NAMED_REFERENCE_LENGTH);
}

TEST(HtmlTokenizer, InitialStateNames) {
  EXPECT_EQ(html::initial_state_from_name("RCDATA state"), html::InitialState::rcdata);
  EXPECT_EQ(html::initial_state_from_name("Script data state"), html::InitialState::script_data);
  EXPECT_FALSE(html::initial_state_from_name("rcdata").has_value());
}

}  // namespace
}  // namespace kivanto

namespace kivanto {
namespace {

// The developer tool prints the suite's notation, honouring its starting-state options.
TEST(HtmlTokensTool, PrintsTokenStreamAsJson) {
  const auto tool = std::filesystem::path(KIVANTO_BINARY_DIR) / "tools" / "html-tokens";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "html-tokens not built";
  testing::TempDir dir;
  struct Case {
    std::string options;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", "<!DOCTYPE html><P B=1 a>x&amp;<br/><!--c-->",
       R"([["DOCTYPE","html",null,null,true],["StartTag","p",{"b":"1","a":""}],)"
       R"(["Character","x&"],["StartTag","br",{},true],["Comment","c"]])"},
      {"--state 'RCDATA state' --last-start-tag title", "a<b></title>c",
       R"([["Character","a<b>"],["EndTag","title"],["Character","c"]])"},
      {"--reader", "<title><b></title><br/>",
       R"([["StartTag","title",{}],["Character","<b>"],["EndTag","title"],)"
       R"(["StartTag","br",{},true],["EndTag","br"]])"},
  };
  for (const Case& c : cases) {
    testing::write_bytes(dir / "in.html", c.input);
    const std::string command =
        tool.string() + " " + c.options + " < " + (dir / "in.html").string() + " > " + (dir / "out.json").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(testing::read_bytes(dir / "out.json"), c.expected + "\n") << c.options;
  }
  EXPECT_NE(std::system((tool.string() + " --state nonsense < /dev/null 2>/dev/null").c_str()), 0);
}

TEST(HtmlTokensTool, HelpGoesToStandardOutputAndMistakesToStandardError) {
  const auto tool = std::filesystem::path(KIVANTO_BINARY_DIR) / "tools" / "html-tokens";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "html-tokens not built";
  for (const char* option : {"--help", "-h"}) {
    const testing::ProcessResult help = testing::run_process({tool.string(), option});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("usage: html-tokens"), std::string::npos) << help.out;
  }
  const testing::ProcessResult wrong = testing::run_process({tool.string(), "--bogus"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err.find("usage: html-tokens"), std::string::npos) << wrong.err;
}

// Standard input is read whole, so it is bounded like every page a reader takes (4 MiB): one byte
// more (here a sparse file of NUL bytes, the start of what /dev/zero would give) is one error line
// and status 1, instead of memory growing until the process aborts.
TEST(HtmlTokensTool, RefusesInputLargerThanAnyPage) {
  const auto tool = std::filesystem::path(KIVANTO_BINARY_DIR) / "tools" / "html-tokens";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "html-tokens not built";
  constexpr std::uintmax_t kLargestPage = 4194304;
  testing::TempDir dir;
  testing::write_bytes(dir / "in.html", "");
  std::filesystem::resize_file(dir / "in.html", kLargestPage + 1);
  const std::string command = tool.string() + " < " + (dir / "in.html").string() + " > " + (dir / "out.json").string() +
                              " 2> " + (dir / "err.txt").string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testing::read_bytes(dir / "out.json").size(), 0u);  // not the whole output on failure
  EXPECT_EQ(testing::read_bytes(dir / "err.txt"), "html-tokens: standard input is larger than 4194304 bytes\n");
}

// One tag with 200,000 attributes (repeated names among them): every attribute once, in document
// order, the first of a repeated name kept. The output used to be built by name look-ups, which
// took half a minute for this tag.
TEST(HtmlTokensTool, ManyAttributesComeOutInDocumentOrder) {
  const auto tool = std::filesystem::path(KIVANTO_BINARY_DIR) / "tools" / "html-tokens";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "html-tokens not built";
  constexpr int kAttributes = 200000;
  std::string tag = "<p";
  std::string expected = R"([["StartTag","p",{)";
  for (int i = 0; i < kAttributes; ++i) {
    const std::string name = "a" + std::to_string(i);
    tag += " " + name + "=" + std::to_string(i);
    expected += (i == 0 ? "\"" : ",\"") + name + "\":\"" + std::to_string(i) + "\"";
  }
  tag += " a0=again A1=again>";
  expected += "}]]\n";
  testing::TempDir dir;
  testing::write_bytes(dir / "in.html", tag);
  const std::string command = tool.string() + " < " + (dir / "in.html").string() + " > " + (dir / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(testing::read_bytes(dir / "out.json") == expected);
}

}  // namespace
}  // namespace kivanto
