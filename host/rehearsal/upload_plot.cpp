/*
 * Turns the page writes an UploadWatch has gathered into one SVG string, and saves it to a file on
 * request. Two panels, pages above and polls below, share one time axis that starts at the first
 * flash write. An Axis maps values to pixels for frames, ticks and curves alike, so they line up.
 * The watch is read only after the fact: both entry points take it const and keep no state between
 * calls.
 */
#include "host/rehearsal/upload_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/rehearsal/image_facts.h"
#include "host/rehearsal/markup.h"

namespace rehearsal {
namespace {

constexpr int width = 900, height = 620;
constexpr int left = 80, right = 180;  // room for the axis labels and the legend
constexpr int pages_top = 50, pages_bottom = 370;
constexpr int polls_top = 420, polls_bottom = 570;

constexpr const char* pass_colours[] = {"#1f6fb4", "#d9541e", "#2a9d3a", "#8e44ad", "#b8860b", "#c0392b"};
// Passes count from 1, and the colours repeat when they run out: pass 7 is drawn in pass 1's
// colour.
const char* colour_of(int pass) { return pass_colours[(pass - 1) % std::size(pass_colours)]; }

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// A step of 1, 2 or 5 times a power of ten that gives a handful of ticks.
double tick_step(double span) {
    // An empty span would send log10 to minus infinity. For pages 0 to 1023 the raw step is 170.5,
    // the power 100, and 2 x 100 is the first round step that reaches it: ticks at 0, 200, up to
    // 1000.
    if (span <= 0) return 1;
    const double raw = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

std::string tick_label(double v, double step) {
    char b[32];
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 gets one, 0.02 gets
    // two.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// `from` is the pixel of `low`, and may be the larger one: SVG's y grows downward, so the value
// axes run from bottom to top. Page 0 lands at 370 and page 1023 at 50. With no span every value
// falls on `from`, which avoids a division by zero.
struct Axis {
    double low, high;  // values
    double from, to;   // pixels
    double at(double v) const { return high == low ? from : from + (v - low) / (high - low) * (to - from); }
};

std::string text(double x, double y, const std::string& s, const char* anchor = "middle", int size = 12) {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + std::to_string(size) + "\" text-anchor=\"" +
           anchor + "\">" + escaped(s) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* stroke = "#000") {
    return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
           "\" stroke=\"" + stroke + "\" stroke-width=\"1\"/>\n";
}

// A panel's frame, its value ticks on the left and the time ticks below.
std::string panel(const Axis& x, const Axis& y, const std::string& y_label, bool time_labels) {
    std::string s = "<rect x=\"" + num(x.from) + "\" y=\"" + num(y.to) + "\" width=\"" + num(x.to - x.from) +
                    "\" height=\"" + num(y.from - y.to) + "\" fill=\"none\" stroke=\"#000\"/>\n";
    const double ys = tick_step(y.high - y.low);
    // The small allowance keeps the last tick when repeated adding lands a hair above the top.
    for (double v = y.low; v <= y.high + ys / 1e6; v += ys) {
        s += line(x.from - 5, y.at(v), x.from, y.at(v)) + line(x.from, y.at(v), x.to, y.at(v), "#ddd");
        s += text(x.from - 8, y.at(v) + 4, tick_label(v, ys), "end", 11);
    }
    const double xs = tick_step(x.high - x.low);
    for (double v = x.low; v <= x.high + xs / 1e6; v += xs) {
        s += line(x.at(v), y.from, x.at(v), y.from + 5);
        if (time_labels) s += text(x.at(v), y.from + 18, tick_label(v, xs), "middle", 11);
    }
    // The turn is about the text's own anchor point, so both places must use the same coordinates.
    s += "<text x=\"18\" y=\"" + num((y.from + y.to) / 2) + "\" font-size=\"12\" text-anchor=\"middle\" " +
         "transform=\"rotate(-90 18 " + num((y.from + y.to) / 2) + ")\">" + escaped(y_label) + "</text>\n";
    return s;
}

std::string pass_name(int pass) { return pass == 1 ? "the new image" : "restore " + std::to_string(pass - 1); }

}  // namespace

std::string upload_plot_svg(const UploadWatch& watch, const std::string& title) {
    const auto& pages = watch.pages();
    const double t0 = static_cast<double>(watch.first_write_ns());
    // Subtracting as doubles lets a time before the first write come out negative instead of
    // wrapping round.
    auto seconds = [&](uint64_t ns) { return (static_cast<double>(ns) - t0) / 1e9; };
    double end_s = 0;
    // Starts at 1 so that the polls axis has a span even when no page was polled.
    uint32_t most_polls = 1;
    for (const auto& p : pages) {
        end_s = std::max(end_s, seconds(p.end_ns));
        most_polls = std::max(most_polls, p.polls);
    }
    end_s = std::max(end_s, seconds(watch.last_read_ns()));
    const Axis time{0, end_s, left, width - right};
    const Axis page_axis{0, page_count - 1, pages_bottom, pages_top};
    const Axis polls_axis{0, static_cast<double>(most_polls), polls_bottom, polls_top};

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) +
                      "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    svg += text(width / 2.0, 24, title, "middle", 15);
    svg += panel(time, page_axis, "page", false);
    svg += panel(time, polls_axis, "polls", true);
    svg += text((time.from + time.to) / 2, height - 12, "board time from the first programming write (s)");

    for (int pass = 1; pass <= watch.passes(); ++pass) {
        std::string points;
        for (const auto& p : pages) {
            // The erase write is also to page 0, so it is left out of the page curve; the polls
            // curve below keeps its point.
            if (p.pass != pass || p.erase) continue;
            points += num(time.at(seconds(p.end_ns))) + "," + num(page_axis.at(p.page)) + " ";
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour_of(pass)) +
               "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
        std::string polls;
        for (const auto& p : pages) {
            if (p.pass == pass) polls += num(time.at(seconds(p.end_ns))) + "," + num(polls_axis.at(p.polls)) + " ";
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour_of(pass)) +
               "\" stroke-width=\"1.5\" points=\"" + polls + "\"/>\n";
        const double y = pages_top + 20.0 * pass;
        svg += line(width - right + 15, y - 4, width - right + 35, y - 4, colour_of(pass));
        svg += text(width - right + 40, y, pass_name(pass), "start", 12);
    }
    // One row stays blank under the legend: with two passes its last row is at 90 and this text at
    // 130.
    svg += text(width - right + 15, pages_top + 20.0 * (watch.passes() + 2), "last comparison ends:", "start", 11);
    svg += text(width - right + 15, pages_top + 20.0 * (watch.passes() + 2) + 15,
                tick_label(seconds(watch.last_read_ns()), 0.001) + " s", "start", 11);
    return svg + "</svg>\n";
}

void write_upload_plot(const std::filesystem::path& file, const UploadWatch& watch, const std::string& title) {
    std::ofstream out(file);
    out << upload_plot_svg(watch, title);
    // A stream that failed to open stays failed, so this one check covers the opening as well as
    // the writing.
    if (!out) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

}  // namespace rehearsal
