#pragma once
// Hand-made ODPT catalogue pages in the structure the live site serves (CKAN templates): search
// result items, dataset pages with licence links and resource items, resource pages with the
// download button. Tests assemble normal, drifted and hostile pages from these pieces.

#include <string>
#include <vector>

namespace kivanto::testing {

inline const std::string CATALOG = "https://ckan.odpt.org";

inline std::string html_page(const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>ODPT</title></head><body>" + body +
         "</body></html>\n";
}

inline std::string dataset_url(const std::string& name) { return CATALOG + "/dataset/" + name; }
inline std::string resource_url(const std::string& name, const std::string& id) {
  return dataset_url(name) + "/resource/" + id;
}

// One li.dataset-item of a search page.
inline std::string search_item(const std::string& href, const std::string& title,
                               const std::vector<std::string>& formats = {"GTFS/GTFS-JP"},
                               const std::string& notes = "都内の路線バス") {
  std::string item =
      "<li class=\"dataset-item\"><div class=\"dataset-content\"><h2 class=\"dataset-heading\"><a href=\"" + href +
      "\">" + title + "</a></h2><div>" + notes + "</div></div><ul class=\"dataset-resources\">";
  for (const std::string& format : formats) {
    item += "<li><a class=\"label\" data-format=\"" + format + "\">" + format + "</a></li>";
  }
  return item + "</ul></li>";
}

inline std::string search_page(const std::string& items) {
  return html_page("<div class=\"dataset-list\"><ul class=\"dataset-list unstyled\">" + items + "</ul></div>");
}

// One li.resource-item of a dataset page.
inline std::string resource_item(const std::string& href, const std::string& title, const std::string& format,
                                 const std::string& description) {
  return "<li class=\"resource-item\" data-id=\"x\"><a class=\"heading\" href=\"" + href + "\" title=\"" + title +
         "\">" + title + "<span class=\"format-label\" property=\"dc:format\" data-format=\"" + format + "\">" +
         format + "</span></a><p class=\"description\">" + description + "</p></li>";
}

inline std::string licence_link(const std::string& href, const std::string& text) {
  return "<a href=\"" + href + "\" rel=\"dc:rights\">" + text + "</a>";
}

inline std::string dataset_page(const std::string& organization, const std::string& title, const std::string& licence,
                                const std::string& items) {
  return html_page("<div class=\"organization\"><h1 class=\"heading\">" + organization + "</h1></div><article><h1>" +
                   title + "</h1><section id=\"dataset-resources\"><ul class=\"resource-list\">" + items +
                   "</ul></section><section class=\"license\">" + licence + "</section></article>");
}

inline std::string resource_page(const std::vector<std::string>& download_hrefs) {
  std::string body = "<section class=\"module-content\"><h1>GTFS</h1><p class=\"muted\">URL: ";
  for (const std::string& href : download_hrefs) {
    body += "<a class=\"btn btn-primary resource-url-analytics\" href=\"" + href + "\">ダウンロード</a>";
  }
  return html_page(body + "</p></section>");
}

inline const std::string OPEN_LICENCE =
    "<a href=\"https://creativecommons.org/licenses/by/4.0/\" rel=\"dc:rights\">クリエイティブ・コモンズ 表示 4.0</a>";
inline const std::string BASIC_LICENCE =
    "<a href=\"https://developer.odpt.org/terms/data_basic_license.html\">公共交通オープンデータ基本ライセンス</a>";

}  // namespace kivanto::testing
