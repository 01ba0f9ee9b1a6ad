#include "ui/wrapped_text.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>

namespace vistamat::ui {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "AB:CD:EF:01", at least four pairs, with the brackets and punctuation a
// sentence puts around it: breaks may fall after its colons.
bool is_fingerprint(std::string_view word) {
    while (!word.empty() && word.front() == '(') word.remove_prefix(1);
    while (!word.empty() && std::string_view(").,;").find(word.back()) != std::string_view::npos) {
        word.remove_suffix(1);
    }
    if (word.size() < 11 || (word.size() + 1) % 3 != 0) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (i % 3 == 2 ? word[i] != ':' : !is_hex(word[i])) return false;
    }
    return true;
}

// Where one line may end and the next begin, in order: after each run of
// spaces, and after each colon of a fingerprint.
std::vector<std::size_t> break_points(std::string_view text) {
    std::vector<std::size_t> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t word_end = std::min(text.find(' ', i), text.size());
        const std::string_view word = text.substr(i, word_end - i);
        if (is_fingerprint(word)) {
            for (std::size_t j = 0; j < word.size(); ++j) {
                if (word[j] == ':') points.push_back(i + j + 1);
            }
        }
        std::size_t next = word_end;
        while (next < text.size() && text[next] == ' ') ++next;
        if (next < text.size()) points.push_back(next);
        i = next;
    }
    return points;
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return line;
}

// The longest start of `text` (at least one character) no wider than
// `width`, ending on a UTF-8 character's boundary.
std::size_t cut_to_fit(std::string_view text, float width, const std::function<float(std::string_view)>& measure) {
    std::size_t fits = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0U) == 0x80U) ++next;
        if (fits > 0 && measure(text.substr(0, next)) > width) break;
        fits = next;
        i = next;
    }
    return fits;
}

void wrap_paragraph(std::string_view text, float width, const std::function<float(std::string_view)>& measure,
                    std::vector<std::string_view>& lines) {
    const std::vector<std::size_t> points = break_points(text);
    std::size_t start = 0;
    auto point = points.begin();
    while (start < text.size()) {
        // The farthest break point whose line fits; the end when it all does.
        if (measure(trimmed(text.substr(start))) <= width) {
            lines.push_back(trimmed(text.substr(start)));
            return;
        }
        std::size_t end = start;
        for (auto p = point; p != points.end() && measure(trimmed(text.substr(start, *p - start))) <= width; ++p) {
            end = *p;
        }
        if (end == start) {
            // Not even the first word fits: it is cut, the rest goes on.
            const std::size_t first = point != points.end() ? *point : text.size();
            end = start + cut_to_fit(text.substr(start, first - start), width, measure);
        }
        lines.push_back(trimmed(text.substr(start, end - start)));
        start = end;
        while (point != points.end() && *point <= start) ++point;
    }
}

}  // namespace

std::vector<std::string_view> wrap_lines(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph = text.substr(start, end - start);
        if (paragraph.empty()) {
            lines.push_back(paragraph);
        } else {
            wrap_paragraph(paragraph, width, measure, lines);
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

void wrapped_text(std::string_view text, float width) {
    if (width <= 0.0f) width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const auto measure = [](std::string_view part) {
        return ImGui::CalcTextSize(part.data(), part.data() + part.size()).x;
    };
    for (const std::string_view line : wrap_lines(text, width, measure)) {
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
    }
}

}  // namespace vistamat::ui
