#include "sources/tokyometro/timetable_fixtures.hpp"

#include <optional>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>

#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto::testing::tokyometro {

namespace {

constexpr double FONT = 7.0;
constexpr double LINE = FONT * 1.3;

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string SectionSpec::header() const {
  return revision + "_" + line + "_" + numbering + "_" + station + "駅_" + day + "_" + direction;
}

std::vector<std::string> SectionSpec::lines() const {
  std::vector<std::string> out;
  if (hour_column) {
    for (int hour = 5; hour <= 23; ++hour) out.push_back(std::to_string(hour));
    out.push_back("0");
  }
  out.push_back(header());
  out.insert(out.end(), annotations.begin(), annotations.end());
  const std::vector<std::string> body = rows.empty() ? standard_rows() : rows;
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

std::vector<std::string> standard_rows(int shift) {
  std::vector<std::string> rows;
  for (int i = 0; i < 20; ++i) {
    const int a = (i + shift) % 10;
    rows.push_back(two_digits(a) + " " + two_digits(20 + a) + " " + two_digits(45 + (i % 10)));
  }
  return rows;
}

std::vector<int> standard_departures(int shift) {
  std::vector<int> minutes;
  for (int i = 0; i < 20; ++i) {
    const int hour = i == 19 ? 24 : 5 + i;
    const int a = (i + shift) % 10;
    for (const int minute : {a, 20 + a, 45 + (i % 10)}) minutes.push_back(hour * 60 + minute);
  }
  return minutes;
}

std::vector<SectionSpec> main_line_sections(bool hour_column) {
  std::vector<SectionSpec> sections;
  int shift = 0;
  for (const std::string direction : {"A", "B"}) {
    for (const std::string day : {"平日", "土休日"}) {
      SectionSpec section;
      section.day = day;
      section.direction = direction;
      section.annotations = {"各駅停車", direction == "A" ? "浅草方面" : "渋谷方面"};
      section.rows = standard_rows(shift++);
      section.hour_column = hour_column;
      sections.push_back(section);
    }
  }
  return sections;
}

std::string timetable_text(const std::vector<SectionSpec>& sections) {
  std::string text;
  for (const SectionSpec& section : sections) {
    for (const std::string& line : section.lines()) text += line + "\n";
  }
  return text;
}

std::string draw_pdf(const nlohmann::json& spec) {
  TempDir dir;
  write_bytes(dir / "spec.json", spec.dump());
  const std::string script = std::string(KIVANTO_SOURCE_DIR) + "/tests/sources/tokyometro/make_timetable_pdf.py";
  // The Debian interpreter, where python3-cairo is installed.
  const ProcessResult result =
      run_process({"/usr/bin/python3", script, (dir / "spec.json").string(), (dir / "out.pdf").string()});
  if (result.exit_code != 0) throw std::runtime_error("make_timetable_pdf.py failed: " + result.err);
  return read_bytes(dir / "out.pdf");
}

std::string make_timetable_pdf(const std::vector<std::vector<SectionSpec>>& pages) {
  nlohmann::json spec{{"pages", nlohmann::json::array()}};
  for (const auto& page : pages) {
    nlohmann::json blocks = nlohmann::json::array();
    double x = 30;
    for (const SectionSpec& section : page) {
      // The hour column stands left of the rows, level with them; reading order puts it first.
      SectionSpec body = section;
      body.hour_column = false;
      const std::vector<std::string> lines = body.lines();
      nlohmann::json block{{"x", x + 30}, {"y", 60}, {"size", FONT}, {"lines", lines}};
      if (section.wide_space_gap > 0) {
        block["wide_space"] = "advance";
        block["wide_space_em"] = section.wide_space_gap;
      }
      blocks.push_back(block);
      if (section.hour_column) {
        std::vector<std::string> hours;
        for (int hour = 5; hour <= 23; ++hour) hours.push_back(std::to_string(hour));
        hours.push_back("0");
        const double rows_top = 60 + LINE * static_cast<double>(1 + section.annotations.size());
        blocks.push_back({{"x", x}, {"y", rows_top}, {"size", FONT}, {"lines", hours}});
      }
      x += 270;
    }
    spec["pages"].push_back(blocks);
  }
  return draw_pdf(spec);
}

std::string two_page_pdf(bool hour_column) {
  // Several suites read the same two files; each is drawn once per test program, since every
  // drawing starts an interpreter that loads the CJK font.
  static std::optional<std::string> drawn[2];
  std::optional<std::string>& pdf = drawn[hour_column ? 1 : 0];
  if (!pdf) {
    const std::vector<SectionSpec> sections = main_line_sections(hour_column);
    pdf = make_timetable_pdf({{sections[0], sections[1]}, {sections[2], sections[3]}});
  }
  return *pdf;
}

std::string encrypt_pdf(const std::string& pdf, const std::string& user_password, const std::string& owner_password) {
  QPDF source;
  source.processMemoryFile("fixture.pdf", pdf.data(), pdf.size());
  QPDFWriter writer(source);
  writer.setOutputMemory();
  writer.setR6EncryptionParameters(user_password.c_str(), owner_password.c_str(), true, true, true, true, true, true,
                                   qpdf_r3p_full, true);
  writer.write();
  const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace kivanto::testing::tokyometro
