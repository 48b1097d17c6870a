// The route list's rules without the window: where a route goes, which row is chosen after each
// change, the one-level undo, what each row of the table shows and which routes keep the profile
// personal.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/payload.hpp"
#include "updater/core/feed_validity.hpp"
#include "updater/services/route_list.hpp"

namespace kivanto::gui {
namespace {

using updater::ConfigDocument;
using namespace std::chrono;
using Cells = std::array<std::string, RouteRow::COLUMNS>;

// Routes made here differ only in their line, so the tests tell them apart by it; the other three
// names are repeated where validity is recorded.
ConfigDocument route(const std::string& line) {
  return {{"provider", "csv"}, {"mode", "bus"},         {"operator", "都営バス"},
          {"line", line},      {"station", "渋谷駅前"}, {"direction", "新橋駅前行"}};
}

ConfigDocument document_of(const std::vector<std::string>& lines) {
  ConfigDocument document = {{"version", 1}, {"routes", ConfigDocument::array()}};
  for (const auto& line : lines) document["routes"].push_back(route(line));
  return document;
}

// Reads through the list and not the document, so it shows what the list holds after a change.
// Every route must have a line, as at() throws without one.
std::vector<std::string> lines_of(RouteList& list) {
  std::vector<std::string> lines;
  for (const auto& entry : list.routes()) lines.push_back(entry.at("line").get<std::string>());
  return lines;
}

TEST(RouteList, RoutesAreMadeAnEmptyArrayWhenTheDocumentHasNone) {
  // No routes member, one that is a string, a document that is not even an object, and one with an
  // unrelated member.
  for (ConfigDocument document :
       {ConfigDocument::object(), ConfigDocument{{"routes", "x"}}, ConfigDocument(5), ConfigDocument{{"version", 1}}}) {
    RouteList list(document);
    EXPECT_TRUE(list.empty());
    // The list works on the caller's document and repairs it in place, so the change is visible
    // here without any write-back.
    EXPECT_TRUE(document.is_object());
    EXPECT_TRUE(document.at("routes").is_array());
    EXPECT_EQ(list.at(0), nullptr);
  }
  // Other members stay as they were.
  ConfigDocument document = {{"version", 1}, {"routes", nullptr}};
  // A null member is replaced like a missing one.
  RouteList(document).routes();
  EXPECT_EQ(document.at("version"), 1);
}

TEST(RouteList, RemovingChoosesTheSamePositionOrTheNewLastRow) {
  struct Case {
    std::vector<std::string> lines;
    int row;
    std::optional<int> chosen;
    std::vector<std::string> after;
  };
  // The chosen row keeps its index, which now holds the following route: removing row 1 of three
  // chooses row 1, formerly row 2. Removing the last row 2 chooses row 1, and an emptied list has
  // nothing to choose.
  const Case cases[] = {
      {{"a", "b", "c"}, 0, 0, {"b", "c"}},
      {{"a", "b", "c"}, 1, 1, {"a", "c"}},
      {{"a", "b", "c"}, 2, 1, {"a", "b"}},
      {{"a"}, 0, std::nullopt, {}},
      // Outside the list: nothing changes and there is nothing to undo.
      {{"a", "b"}, 2, std::nullopt, {"a", "b"}},
      {{"a", "b"}, -1, std::nullopt, {"a", "b"}},
  };
  for (const Case& c : cases) {
    ConfigDocument document = document_of(c.lines);
    RouteList list(document);
    EXPECT_EQ(list.remove(c.row), c.chosen) << c.row;
    EXPECT_EQ(lines_of(list), c.after) << c.row;
    // Undo is expected exactly when the list became shorter, so a refused removal must not offer
    // one.
    EXPECT_EQ(list.can_undo(), c.after.size() < c.lines.size()) << c.row;
  }
}

TEST(RouteList, MovingSwapsWithTheNeighbourAndStopsAtTheEnds) {
  struct Case {
    int row;
    int step;
    std::optional<int> moved_to;
    std::vector<std::string> after;
  };
  // The last case starts outside the list. It is refused although its target, row 2, would be
  // inside.
  const Case cases[] = {
      {1, -1, 0, {"b", "a", "c"}},
      {1, +1, 2, {"a", "c", "b"}},
      {0, -1, std::nullopt, {"a", "b", "c"}},
      {2, +1, std::nullopt, {"a", "b", "c"}},
      {3, -1, std::nullopt, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    ConfigDocument document = document_of({"a", "b", "c"});
    RouteList list(document);
    EXPECT_EQ(list.move(c.row, c.step), c.moved_to) << c.row << " " << c.step;
    EXPECT_EQ(lines_of(list), c.after) << c.row << " " << c.step;
  }
}

TEST(RouteList, UndoPutsTheLastRemovedRouteBackOnce) {
  ConfigDocument document = document_of({"a", "b", "c", "d"});
  RouteList list(document);
  EXPECT_EQ(list.undo(), std::nullopt);
  list.remove(1);
  list.remove(0);  // only the last removal is kept
  // From a, b, c, d the first removal drops b and the second drops a, which overwrites it. Undo
  // puts a back at row 0, and b is lost.
  EXPECT_EQ(list.undo(), 0);
  EXPECT_EQ(lines_of(list), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_FALSE(list.can_undo());
  EXPECT_EQ(list.undo(), std::nullopt);

  // The list became shorter than the removed row: the route goes back at the end.
  list.remove(2);
  // Erased behind the list's back, so the remembered route is still d from row 2. With only c
  // left, that row is past the end and d goes in at row 1.
  list.routes().erase(0);
  EXPECT_EQ(list.undo(), 1);
  EXPECT_EQ(lines_of(list), (std::vector<std::string>{"c", "d"}));

  // The undo survives the document being read again, as the window's undo did.
  list.remove(0);
  // The list refers to the document and keeps the removed route itself, so c returns to row 0 of
  // the new contents.
  document = document_of({"x"});
  EXPECT_EQ(list.undo(), 0);
  EXPECT_EQ(lines_of(list), (std::vector<std::string>{"c", "x"}));
}

TEST(RouteList, TheLimitIsMaxRoutesAndAnAddedRouteIsTheLastRow) {
  ConfigDocument document = document_of({});
  RouteList list(document);
  for (int i = 0; i < MAX_ROUTES; ++i) {
    EXPECT_FALSE(list.full()) << i;
    // Append returns the row of the new route, counted from zero.
    EXPECT_EQ(list.append(route(std::to_string(i))), i);
  }
  EXPECT_TRUE(list.full());
  list.replace(3, route("replaced"));
  EXPECT_EQ(list.at(3)->at("line"), "replaced");
  list.replace(MAX_ROUTES, route("outside"));  // outside the list: ignored
  EXPECT_EQ(list.size(), static_cast<std::size_t>(MAX_ROUTES));
  // row_of turns a route number, which starts at 1, into a row, which starts at 0; 0 and numbers
  // past the last route have no row.
  EXPECT_EQ(list.row_of(1), 0);
  EXPECT_EQ(list.row_of(MAX_ROUTES), MAX_ROUTES - 1);
  EXPECT_EQ(list.row_of(0), std::nullopt);
  EXPECT_EQ(list.row_of(MAX_ROUTES + 1), std::nullopt);
}

TEST(RouteList, RowsShowNumberProviderKindAndTheFourNames) {
  ConfigDocument document = document_of({});
  document["routes"].push_back({{"provider", "jreast"},
                                {"mode", "rail"},
                                {"operator", "JR東日本"},
                                {"line", "山手線"},
                                {"station", "東京"},
                                {"direction", "品川・渋谷方面"}});
  document["routes"].push_back(route("都01"));
  // A hand-edited route with members missing or of another kind shows empty cells, not a failure.
  document["routes"].push_back({{"provider", "tokyometro"}, {"mode", 3}, {"line", nullptr}});
  RouteList list(document);
  const auto rows = list.rows(year{2027} / January / 10);
  // The rows are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells, Cells({"1", "JREAST", "鉄道", "JR東日本", "山手線", "東京", "品川・渋谷方面"}));
  EXPECT_EQ(rows[1].cells, Cells({"2", "CSV", "バス", "都営バス", "都01", "渋谷駅前", "新橋駅前行"}));
  // The provider is shown in capitals whatever it is, and a mode that is not text reads as a bus.
  EXPECT_EQ(rows[2].cells, Cells({"3", "TOKYOMETRO", "バス", "", "", "", ""}));
  // No validity has been recorded, so no row has anything to say about its end.
  for (const auto& row : rows) EXPECT_EQ(row.number_tooltip, "");
}

TEST(RouteList, ARouteWhoseTimetableEndsSoonIsMarkedByItsNames) {
  ConfigDocument document = document_of({"a", "b", "c"});
  RouteList list(document);
  const auto today = year{2027} / January / 10;
  // Validity is recorded under the four names and not under a row, so it stays with its route when
  // the list is reordered. This date is five days after today, the next one 81 days.
  list.record_validity({"都営バス", "b", "渋谷駅前", "新橋駅前行"}, 20270115);  // within two weeks
  list.record_validity({"都営バス", "c", "渋谷駅前", "新橋駅前行"}, 20270401);  // far off
  list.record_validity({"都営バス", "a", "渋谷駅前", "新橋駅前行"}, 0);         // no end
  list.move(1, -1);                                                             // "b" is now #1
  auto rows = list.rows(today);
  EXPECT_EQ(rows[0].cells[0], "1 ⚠");
  // The note carries the number the route has now, 1, not the 2 it had when the date was recorded.
  EXPECT_EQ(rows[0].number_tooltip, updater::route_validity_note(1, 20270115));
  EXPECT_EQ(rows[1].cells[0], "2");
  EXPECT_EQ(rows[2].cells[0], "3");
  EXPECT_EQ(list.ending_notes(today), std::vector<std::string>{updater::route_validity_note(1, 20270115)});

  list.clear_validity();
  // Clearing takes away the mark and the notes; the routes themselves stay.
  EXPECT_EQ(list.rows(today)[0].cells[0], "1");
  EXPECT_TRUE(list.ending_notes(today).empty());
}

TEST(RouteList, RoutesWithoutPublicPolicyKeepTheProfilePersonal) {
  ConfigDocument document = document_of({"a", "b", "c", "d"});
  document["routes"][0]["publication_policy"] = "public_allowed";
  document["routes"][1]["publication_policy"] = "personal_only";
  document["routes"][3]["publication_policy"] = "public_allowed";
  RouteList list(document);
  // These are route numbers from 1, not rows: b is marked personal, and c has no policy at all,
  // which counts the same.
  EXPECT_EQ(list.personal_only_routes(), (std::vector<int>{2, 3}));
  list.remove(1);
  // After b is gone, c has moved up to row 1, so the same call removes it and leaves only the two
  // public routes.
  list.remove(1);
  EXPECT_TRUE(list.personal_only_routes().empty());
}

}  // namespace
}  // namespace kivanto::gui
