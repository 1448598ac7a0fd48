#include "host/rehearsal/report_html.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/rehearsal/markup.h"
#include "host/runner/folder/files.h"

namespace rehearsal {
namespace {

namespace fs = std::filesystem;

struct Mime {
    const char* extension;
    const char* type;
};
constexpr Mime mimes[] = {{".png", "image/png"}, {".svg", "image/svg+xml"}};

const char* mime_of(const fs::path& file) {
    for (const auto& m : mimes) {
        if (file.extension() == m.extension) return m.type;
    }
    return nullptr;
}

// Screens at their own size and the plot at most the page's width; on
// paper each part begins a page and nothing is cut between two.
constexpr const char* style = R"(
body { font: 15px/1.45 sans-serif; color: #111; background: #fff; max-width: 64em; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 1.6em; border-bottom: 2px solid #333; padding-bottom: 0.2em; }
h2 { font-size: 1.3em; margin-top: 2em; border-bottom: 1px solid #999; }
h3 { font-size: 1.1em; margin-top: 1.5em; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #888; padding: 0.25em 0.5em; text-align: left; vertical-align: top; }
td { white-space: pre-wrap; }  /* the program's lines keep their own spaces */
th { background: #eee; }
img { display: block; max-width: 100%; height: auto; border: 1px solid #ccc; margin: 0.3em 0 0.8em; }
li { margin: 0.2em 0; }
@page { margin: 15mm; }
@media print {
  body { font-size: 10pt; max-width: none; margin: 0; padding: 0; }
  h2 { break-before: page; }
  h1, h2, h3 { break-after: avoid; }
  img, tr, li { break-inside: avoid; }
  img { max-height: 120mm; width: auto; }
  th { background: none; }
}
)";

struct Parser {
    cmark_parser* parser;
    ~Parser() { cmark_parser_free(parser); }
};
struct Document {
    cmark_node* root;
    ~Document() { cmark_node_free(root); }
};

std::string replaced_all(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// The text of the first heading: the page's title.
std::string title_of(cmark_node* root) {
    std::string title;
    for (cmark_node* n = cmark_node_first_child(root); n != nullptr; n = cmark_node_next(n)) {
        if (cmark_node_get_type(n) != CMARK_NODE_HEADING) continue;
        for (cmark_node* t = cmark_node_first_child(n); t != nullptr; t = cmark_node_next(t)) {
            if (const char* text = cmark_node_get_literal(t)) title += text;
        }
        break;
    }
    return title;
}

}  // namespace

std::string report_html(const std::string& markdown, const fs::path& report_dir) {
    cmark_gfm_core_extensions_ensure_registered();
    // Raw HTML in a file name stays text: the renderer's safe mode, which
    // also takes no data: URI but a PNG's. So each picture first gets a
    // mark of its own, which the page's text cannot hold, and then its data.
    Parser p{cmark_parser_new(CMARK_OPT_DEFAULT)};
    cmark_syntax_extension* table = cmark_find_syntax_extension("table");
    if (p.parser == nullptr || table == nullptr) throw std::runtime_error("cannot set up the Markdown renderer");
    cmark_parser_attach_syntax_extension(p.parser, table);
    cmark_parser_feed(p.parser, markdown.data(), markdown.size());
    Document doc{cmark_parser_finish(p.parser)};

    std::vector<std::string> data;
    cmark_iter* it = cmark_iter_new(doc.root);
    for (cmark_event_type e; (e = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node* n = cmark_iter_get_node(it);
        if (e != CMARK_EVENT_ENTER || cmark_node_get_type(n) != CMARK_NODE_IMAGE) continue;
        const fs::path file = report_dir / cmark_node_get_url(n);
        const char* mime = mime_of(file);
        std::error_code ec;
        if (mime == nullptr || !fs::is_regular_file(file, ec)) continue;
        data.push_back(std::string("data:") + mime + ";base64," +
                       base64(runner::read_regular_file(file, "the picture")));
        cmark_node_set_url(n, ("#t29-picture-" + std::to_string(data.size())).c_str());
    }
    cmark_iter_free(it);

    char* rendered = cmark_render_html(doc.root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(p.parser));
    std::string body(rendered);
    std::free(rendered);
    // From the last: the mark of picture 1 is the start of that of 10.
    for (size_t i = data.size(); i > 0; --i) {
        body = replaced_all(body, "src=\"#t29-picture-" + std::to_string(i) + "\"", "src=\"" + data[i - 1] + "\"");
    }
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           escaped(title_of(doc.root)) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n" + body +
           "</body>\n</html>\n";
}

}  // namespace rehearsal
