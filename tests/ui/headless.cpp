/*
 * Runs an app's frames through Dear ImGui with no visible window, plays the operator's mouse and
 * keyboard, and reads back what was drawn. Input is written into ImGui's IO state, then `frame`
 * lets the app react; the readers look at the draw data the last frame left, so at least one frame
 * must come first. Items are found by sweeping the pointer and watching the hovered identifier
 * change, text by matching drawn quads with glyphs in the font atlas. All of it works on ImGui's
 * current context, which the constructor creates.
 */
#include "ui/headless.hpp"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "support/x_server.hpp"

namespace vistamat::test {

HeadlessUi::HeadlessUi(bool opengl) {
    if (opengl) {
        x_ = std::make_unique<XServer>();
        ::setenv("DISPLAY", x_->name().c_str(), 1);
        if (glfwInit() != GLFW_TRUE) throw std::runtime_error("no window system");
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        auto* window = glfwCreateWindow(64, 64, "frames", nullptr, nullptr);
        if (window == nullptr) throw std::runtime_error("no OpenGL context");
        // Textures are created in whichever context is current on this thread, so this comes
        // before any frame can load a picture.
        glfwMakeContextCurrent(window);
        window_ = window;
    }
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a settings file, window positions and sizes do not carry over from one run to the
    // next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(550, 850);
    // Time advances by a fixed step each frame and not by the clock, so anything ImGui times
    // depends on the number of frames drawn.
    io.DeltaTime = 1.0f / 60.0f;
    auto fonts = toolkit::load_fonts(*io.Fonts, 15.0f, 32.0f);
    if (fonts) context_.set_fonts(fonts.value());
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect: it builds the atlas, without which `NewFrame` asserts. The
    // pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    context_.set_dark(true);
}

// Order matters: the pictures are cleared by hand because `context_` outlives this body, and by
// then the OpenGL context is gone. `x_` is the first member declared and so the last destroyed,
// which keeps the X server up until GLFW has finished with it.
HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(imgui_);
    context_.images().clear();  // textures go while their context is still there
    if (window_ != nullptr) {
        glfwDestroyWindow(static_cast<GLFWwindow*>(window_));
        glfwTerminate();
    }
}

void HeadlessUi::frame(toolkit::App& app) {
    // What the last frame asked to be decoded is ready for this one, as
    // it would be a moment later in the window.
    context_.images().wait_for_decoding();
    ImGui::NewFrame();
    app.update(context_);
    ImGui::Render();
}

// Two frames, because ImGui publishes the identifier hovered in one frame as
// `HoveredIdPreviousFrame` only in the next; callers read it right after this.
void HeadlessUi::hover(toolkit::App& app, ImVec2 position) {
    ImGui::GetIO().MousePos = position;
    frame(app);
    frame(app);
}

// Buttons normally act on release, so the press and the release need a frame each; the last frame
// draws what the click changed.
void HeadlessUi::click(toolkit::App& app, ImVec2 position) {
    ImGuiIO& io = ImGui::GetIO();
    hover(app, position);
    io.MouseDown[0] = true;
    frame(app);
    io.MouseDown[0] = false;
    frame(app);
    frame(app);
}

// A span closes when the identifier changes. Identifiers 0, 7, 7, 0 read at x = 0, 2, 4, 6 give
// one span from 2 to 6, centred on 4. Two touching items share the point where one ends and the
// other starts. An item still hovered at the last point gives no span. The pointer stays at the
// end of the sweep, and the app has drawn a frame for each point.
std::vector<HeadlessUi::Span> HeadlessUi::sweep(toolkit::App& app, ImVec2 from, ImVec2 step, int steps) {
    std::vector<Span> spans;
    ImGuiID current = 0;
    ImVec2 start = from;
    for (int i = 0; i <= steps; ++i) {
        const ImVec2 at(from.x + step.x * static_cast<float>(i), from.y + step.y * static_cast<float>(i));
        ImGui::GetIO().MousePos = at;
        frame(app);
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredIdPreviousFrame;
        if (hovered != current) {
            // Identifier 0 means nothing is hovered, so gaps between items are not reported.
            if (current != 0) spans.push_back({start, at});
            current = hovered;
            start = at;
        }
    }
    return spans;
}

std::vector<HeadlessUi::Span> HeadlessUi::hoverable_spans_along(toolkit::App& app, float y) {
    return sweep(app, ImVec2(0, y), ImVec2(2, 0), static_cast<int>(ImGui::GetIO().DisplaySize.x / 2));
}

std::vector<HeadlessUi::Span> HeadlessUi::hoverable_spans_down(toolkit::App& app, float x) {
    return sweep(app, ImVec2(x, 0), ImVec2(0, 2), static_cast<int>(ImGui::GetIO().DisplaySize.y / 2));
}

namespace {

std::vector<ImVec2> centres(const std::vector<HeadlessUi::Span>& spans) {
    std::vector<ImVec2> found;
    for (const auto& span : spans) found.push_back(span.centre());
    return found;
}

}  // namespace

std::vector<ImVec2> HeadlessUi::hoverable_items_along(toolkit::App& app, float y) {
    return centres(hoverable_spans_along(app, y));
}

std::vector<ImVec2> HeadlessUi::hoverable_items_down(toolkit::App& app, float x) {
    return centres(hoverable_spans_down(app, x));
}

void HeadlessUi::type(toolkit::App& app, const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame(app);
    frame(app);
}

std::set<ImTextureID> HeadlessUi::pictures_drawn() const {
    std::set<ImTextureID> textures;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    // ImGui gives null draw data until a frame has been rendered; the result is then an empty set.
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        for (const ImDrawCmd& command : data->CmdLists[i]->CmdBuffer) {
            if (command.TextureId != atlas && command.ElemCount > 0) textures.insert(command.TextureId);
        }
    }
    return textures;
}

std::set<ImU32> HeadlessUi::colours_drawn() const {
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        // Vertices count even where clipping hides them, and colours are compared whole, alpha
        // included.
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) colours.insert(vertex.col);
    }
    return colours;
}

namespace {

// Points into the atlas's own tables, so it must not outlive a rebuild of the fonts. The font is
// kept for its line height.
struct AtlasGlyph {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

// Encodes code points up to 0xFFFF, with no four-byte form: é (0xE9) becomes C3 A9 and € (0x20AC)
// becomes E2 82 AC.
void append_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string HeadlessUi::text_along(float y) const {
    // A glyph is known by where it sits in the atlas, which its quad's first
    // vertex gives.
    std::map<std::pair<float, float>, AtlasGlyph> atlas;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) atlas.emplace(std::pair(glyph.U0, glyph.V0), AtlasGlyph{font, &glyph});
    }
    // Where the pen stood before each glyph and how far the glyph moved it:
    // ImGui does not kern, so a pen further on than the last glyph left it
    // means spaces between them.
    struct Read {
        float pen;
        float advance;
        unsigned c;
    };
    std::vector<Read> read;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // A quad uses six indices for four vertices, so the set tries each vertex once. Going
            // through the command's indices also ties each glyph to the clip rectangle it was
            // drawn under.
            std::set<unsigned> corners;
            for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
                corners.insert(command.VtxOffset + list.IdxBuffer[static_cast<int>(i)]);
            }
            for (const unsigned v : corners) {
                // Any vertex may be a quad's first, so each is tried; the quad's other three must
                // exist too. The vertex two further on is the opposite corner.
                if (v + 3 >= static_cast<unsigned>(list.VtxBuffer.Size)) continue;
                const ImDrawVert& top_left = list.VtxBuffer[static_cast<int>(v)];
                const ImDrawVert& bottom_right = list.VtxBuffer[static_cast<int>(v + 2)];
                const auto found = atlas.find(std::pair(top_left.uv.x, top_left.uv.y));
                if (found == atlas.end() || bottom_right.uv.x != found->second.glyph->U1 ||
                    bottom_right.uv.y != found->second.glyph->V1) {
                    continue;
                }
                const ImFontGlyph& glyph = *found->second.glyph;
                // Taking away the glyph's own offset gives the top of its text line, so tall and
                // short letters of one line agree. At a font size of 15, a line starting at 100 is
                // read for y from 100 up to, but not including, 115.
                const float line_top = top_left.pos.y - glyph.Y0;
                const ImVec2 middle((top_left.pos.x + bottom_right.pos.x) / 2, (top_left.pos.y + bottom_right.pos.y) / 2);
                const ImVec4& clip = command.ClipRect;
                if (y < line_top || y >= line_top + found->second.font->FontSize || middle.x < clip.x ||
                    middle.x > clip.z || middle.y < clip.y || middle.y > clip.w) {
                    continue;
                }
                read.push_back({top_left.pos.x - glyph.X0, glyph.AdvanceX, glyph.Codepoint});
            }
        }
    }
    // Windows and draw commands come in drawing order, which need not run left to right.
    std::sort(read.begin(), read.end(), [](const Read& a, const Read& b) { return a.pen < b.pen; });
    std::string text;
    const Read* last = nullptr;
    for (const Read& glyph : read) {
        if (last != nullptr) {
            // Drawn again a pixel to the right, as bold text is.
            if (glyph.c == last->c && glyph.pen - last->pen <= 1.5f) continue;
            // Half a point absorbs rounding. After a pen at 10 with an advance of 8, a glyph at 18
            // follows directly, while one at 22 gets a space before it.
            if (glyph.pen > last->pen + last->advance + 0.5f) text += ' ';
        }
        append_utf8(text, glyph.c);
        last = &glyph;
    }
    return text;
}

std::string HeadlessUi::text_drawn_by(const std::function<void()>& draw) {
    // This is a frame of its own, so the readers of draw data see the capture window afterwards,
    // not the app.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("capture");
    ImGui::LogToClipboard();
    draw();
    ImGui::End();
    ImGui::Render();
    return ImGui::GetClipboardText();
}

std::optional<float> HeadlessUi::row_of(const std::string& part) const {
    const auto drawn = [&](float y) { return text_along(y).find(part) != std::string::npos; };
    for (float y = 0; y < ImGui::GetIO().DisplaySize.y; y += 1.0f) {
        if (!drawn(y)) continue;
        // Text is found over its whole line height, so the run of matching points is followed to
        // its end: drawn from 100 to 114, it gives 107.
        float end = y;
        while (drawn(end + 1.0f)) end += 1.0f;
        return (y + end) / 2;
    }
    return std::nullopt;
}

}  // namespace vistamat::test
