// Renders a playwire frame as the player shows it: a picture of the test clip
// decoded and drawn by the player's software renderer, with the overlay's
// boxes and the settings ball over it (the balance warning, the quit
// question, the latency warning, the play-time notice, the ball's open panel
// before any balance came), read back from the renderer into PNG files and
// checked (see screen_checks.h): not blank, each overlay widget visibly drawn
// (its pictures loaded), every character drawable, and every text of the
// overlay whole inside its window and readable (4.5:1) against what lies
// behind it.
// The player speaks Chinese only; both language passes show the same
// frames. Exit status 1 on a failure.
#include "fakes/TestMedia.h"
#include "imgui.h"
#include "player/renderer/MessageBoxWidget.h"
#include "player/renderer/OverlayContext.h"
#include "player/renderer/SdlRenderer.h"
#include "player/renderer/SettingsBall.h"
#include "player/renderer/WarningBoxWidget.h"
#include "screens/screen_checks.h"

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <unistd.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

const int kWidth = 1280;
const int kHeight = 720;

// The tenth picture of the test clip, decoded by FFmpeg's H.264 decoder as
// the player's software path decodes it.
AVFrame* decodeTestPicture()
{
    const std::vector<fakes::AccessUnit> clip = fakes::EncodeTestClip();
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    if (!context || avcodec_open2(context, context->codec, nullptr) < 0) return nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int pictures = 0;
    for (const fakes::AccessUnit& unit : clip) {
        packet->data = const_cast<uint8_t*>(unit.bytes.data());
        packet->size = (int)unit.bytes.size();
        if (avcodec_send_packet(context, packet) < 0) break;
        if (avcodec_receive_frame(context, frame) == 0 && ++pictures == 10) break;
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (pictures < 10) av_frame_free(&frame);
    return frame;
}

QImage readBack(SDL_Renderer* renderer)
{
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, image.bits(), image.bytesPerLine()) != 0)
        return QImage();
    return image;
}

// The share of pixels inside rect that differ between two frames.
double changedShare(const QImage& a, const QImage& b, const QRect& rect)
{
    const QRect r = rect.intersected(a.rect());
    if (r.isEmpty() || a.size() != b.size()) return 0.0;
    int changed = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return double(changed) / (r.width() * r.height());
}

// The characters of text that the overlay's font cannot draw (ImGui would
// draw its fallback, a '?', for them).
std::string missingGlyphs(const std::string& text)
{
    ImGuiIO& io = ImGui::GetIO();
    ImFont* font = io.FontDefault ? io.FontDefault : (io.Fonts->Fonts.empty() ? nullptr : io.Fonts->Fonts[0]);
    std::string missing;
    const QVector<uint> chars = QString::fromStdString(text).toUcs4();
    for (uint c : chars) {
        if (c == ' ') continue;
        if (!font || c > 0xFFFF || !font->FindGlyphNoFallback((ImWchar)c))
            missing += QString::fromUcs4(&c, 1).toStdString();
    }
    return missing;
}

// One run of glyphs the overlay drew in one colour, in window pixels.
struct TextRun
{
    QRgb colour;
    QRectF rect;
    QRectF clip;
    int glyphs = 0;
};

// The texts of the last overlay frame, read from ImGui's draw data: glyph
// quads are the font texture's vertices off its white pixel (shapes use that).
std::vector<TextRun> textRuns()
{
    std::vector<TextRun> runs;
    ImDrawData* data = ImGui::GetDrawData();
    ImGuiIO& io = ImGui::GetIO();
    if (!data || !data->Valid) return runs;
    const ImVec2 white = io.Fonts->TexUvWhitePixel;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.TextureId != io.Fonts->TexID) continue;
            const QRectF clip(QPointF(cmd.ClipRect.x, cmd.ClipRect.y), QPointF(cmd.ClipRect.z, cmd.ClipRect.w));
            TextRun* run = nullptr;
            for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                // A glyph is two triangles over four vertices.
                const ImDrawVert* v[4];
                for (int k = 0; k < 4; ++k) v[k] = &list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i] + k];
                if (v[0]->uv.x == white.x && v[0]->uv.y == white.y) {
                    run = nullptr;
                    continue;
                }
                const ImU32 c = v[0]->col;
                if ((c >> IM_COL32_A_SHIFT & 0xFF) < 128) continue;
                const QRgb colour = qRgb(c >> IM_COL32_R_SHIFT & 0xFF, c >> IM_COL32_G_SHIFT & 0xFF, c >> IM_COL32_B_SHIFT & 0xFF);
                const QRectF glyph(QPointF(v[0]->pos.x, v[0]->pos.y), QPointF(v[2]->pos.x, v[2]->pos.y));
                if (!run || run->colour != colour || std::abs(glyph.top() - run->rect.top()) > 2.0 ||
                    glyph.left() < run->rect.right() - 1.0 || glyph.left() > run->rect.right() + 12.0) {
                    runs.push_back(TextRun{colour, glyph, clip, 0});
                    run = &runs.back();
                }
                run->rect = run->rect.united(glyph);
                ++run->glyphs;
            }
        }
    }
    return runs;
}

double contrast(QRgb a, QRgb b)
{
    auto floats = [](QRgb c) { return ImVec4(qRed(c) / 255.0f, qGreen(c) / 255.0f, qBlue(c) / 255.0f, 1.0f); };
    return overlay::contrast(floats(a), floats(b));
}

// What lies behind a run: the most frequent colour on the outline just
// around its glyphs, where no stroke reaches.
QRgb behind(const QImage& shot, const TextRun& run)
{
    QHash<QRgb, int> counts;
    const QRect r = run.rect.toAlignedRect().adjusted(-2, -2, 2, 2);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const bool outline = y == r.top() || y == r.bottom() || x == r.left() || x == r.right();
            if (outline && shot.rect().contains(x, y)) ++counts[shot.pixel(x, y) | 0xFF000000u];
        }
    QRgb best = qRgb(0, 0, 0);
    int top = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > top) top = it.value(), best = it.key();
    return best;
}

// Every text of the overlay lies whole inside its window and reads against
// its background.
void checkTexts(screens::ScreenSession& session, const QImage& shot, const char* name)
{
    const std::vector<TextRun> runs = textRuns();
    if (runs.empty()) session.failures << QString("playwire %1: the overlay drew no text").arg(name);
    for (const TextRun& run : runs) {
        const QRect at = run.rect.toAlignedRect();
        const QString where = QString("%1 text at %2,%3 (%4x%5)").arg(name).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
        if (!run.clip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(run.rect) || !QRectF(shot.rect()).contains(run.rect))
            session.failures << QString("playwire %1 is cut by its window").arg(where);
        const QRgb back = behind(shot, run);
        const double ratio = contrast(run.colour, back);
        if (ratio < 4.5)
            session.failures << QString("playwire %1: contrast %2:1 of #%3 on #%4")
                                    .arg(where)
                                    .arg(ratio, 0, 'f', 2)
                                    .arg(run.colour & 0xFFFFFF, 6, 16, QChar('0'))
                                    .arg(back & 0xFFFFFF, 6, 16, QChar('0'));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const QString out = screens::outputFolder(argc, argv);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // The player runs in its own folder, where its overlay pictures lie.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0) {
        std::string folder(self);
        folder.erase(folder.rfind('/'));
        if (chdir(folder.c_str()) != 0) return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    AVFrame* picture = nullptr;
    try {
        picture = decodeTestPicture();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "test clip: %s\n", e.what());
    }
    SDL_Window* window = SDL_CreateWindow("playwire", 0, 0, kWidth, kHeight, 0);
    int failed = 0;
    {
        screens::TextTable english;
        SdlRenderer renderer;
        RendererConfig config;
        config.window = window;
        config.kind = RENDERER_KIND_SOFTWARE;
        config.codec = RENDERER_CODEC_H264;
        config.width = picture ? picture->width : 320;
        config.height = picture ? picture->height : 240;
        const bool ready = window && picture && renderer.init(config);
        // A picture never waits for the overlay's fonts; the checks below
        // are of the overlay, so it is complete before they draw.
        waitOverlayFonts();
        for (const char* lang : {"en", "zh"}) {
            screens::ScreenSession session(out, "playwire", lang, &english);
            if (!ready) {
                session.failures << "playwire: no picture or no renderer";
                failed += session.report();
                continue;
            }
            // The bare picture first, to tell what the overlay adds.
            renderer.setOverlayWidget(OVERLAY_SLOT_WARNING, false, nullptr);
            renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, false, nullptr);
            renderer.renderFrame(picture);
            renderer.renderFrame(picture);
            const QImage bare = readBack(renderer.sdlRenderer());

            session.captureImage(bare, "video");

            // The pointer, away from the overlay unless a shot clicks.
            ImVec2 pointer(-1000.0f, -1000.0f);
            bool pressed = false;
            setOverlayInputHook([&](ImGuiIO& io) {
                io.MousePos = pointer;
                io.MouseDown[0] = pressed;
                io.DeltaTime = 0.05f;
            });
            // Puts the widgets up (null: none), settles the frames, saves and
            // checks the shot; the ball at the top right quarter in each.
            auto shoot = [&](const char* name, MessageWidget* message, WarningWidget* warning, SettingWidget& ball,
                             const std::function<void()>& input, const std::vector<const char*>& texts) {
                renderer.setOverlayWidget(OVERLAY_SLOT_MESSAGE, message != nullptr, message);
                renderer.setOverlayWidget(OVERLAY_SLOT_WARNING, warning != nullptr, warning);
                renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, true, &ball);
                // A new overlay skips the frame a new size costs; the third is settled.
                for (int i = 0; i < 3; ++i) renderer.renderFrame(picture);
                if (input) input();
                pointer = ImVec2(-1000.0f, -1000.0f);
                pressed = false;
                for (int i = 0; i < 3; ++i) renderer.renderFrame(picture);
                const QImage shown = readBack(renderer.sdlRenderer());
                session.captureImage(shown, name);
                checkTexts(session, shown, name);
                for (const char* text : texts) {
                    if (QString(lang) == "zh")
                        screens::checkChinese(QString::fromUtf8(text), QString::fromUtf8(text),
                                              [&](const QString& id, const QString& what) {
                                                  session.failures << QString("playwire %1 [zh]: \"%2\": %3").arg(name, id, what);
                                              });
                    const std::string missing = missingGlyphs(text);
                    if (!missing.empty())
                        session.failures << QString("playwire %1: the overlay font cannot draw \"%2\" of \"%3\"")
                                                .arg(name, QString::fromStdString(missing), QString::fromUtf8(text));
                }
                if (warning && changedShare(bare, shown, QRect(kWidth / 2 - 100, kHeight / 2 - 40, 200, 80)) < 0.05)
                    session.failures << QString("playwire %1: no warning box in the middle of the frame").arg(name);
                if (message && changedShare(bare, shown, QRect(kWidth / 2 - 100, kHeight / 10 + 20, 200, 80)) < 0.05)
                    session.failures << QString("playwire %1: no message box at the top of the frame").arg(name);
                if (changedShare(bare, shown, QRect(kWidth - kWidth / 4 + 40, kHeight / 4 + 50, 50, 50)) < 0.05)
                    session.failures << QString("playwire %1: no settings ball at the top right quarter").arg(name);
                renderer.setOverlayWidget(OVERLAY_SLOT_MESSAGE, false, nullptr);
                renderer.setOverlayWidget(OVERLAY_SLOT_WARNING, false, nullptr);
                renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, false, nullptr);
            };

            {
                // The balance warning as the player puts it up.
                const char* const texts[] = {"抱歉，云点消耗完了，期待与你再次相遇", "购买云点", "确定"};
                WarningWidget warning;
                warning.addLine(texts[0], 0xff000000);
                warning.setFirstButton(
                    true, [] { return true; }, texts[1]);
                warning.setSecondButton(
                    true, [] { return false; }, texts[2]);
                SettingWidget ball;
                shoot("overlay", nullptr, &warning, ball, nullptr, {texts[0], texts[1], texts[2]});
            }
            {
                // Closing the window asks whether to quit, with the default labels.
                WarningWidget question;
                question.addLine("是否退出游戏", 0xff000000);
                question.setFirstButton(
                    true, [] { return false; }, "");
                question.setSecondButton(
                    true, [] { return false; }, "");
                SettingWidget ball;
                ball.latencyText = "128";
                shoot("quit", nullptr, &question, ball, nullptr, {"是否退出游戏", "确认", "取消", "128ms"});
            }
            {
                // The latency warning: one line, the check box that mutes it and
                // the dismissing button.
                const char* const line = "大侠延迟较高, 影响出招速度, 请对网络环境进行检查";
                MessageWidget latency;
                latency.addLine(line, 0xff000000);
                latency.setSecondButton(
                    true, [] { return false; }, "");
                latency.setCheckBox(true, false, nullptr);
                SettingWidget ball;
                shoot("latency", &latency, nullptr, ball, nullptr, {line, "不再提示", "关闭提示"});
            }
            {
                // The play time running out: two lines beside a purchase, the
                // check box and the dismissing button.
                MessageWidget notice;
                notice.addLine("用户player, ", 0xff000000);
                notice.addLine("本日体验时间剩余5分钟, 请安排好下线时间", 0xff000000);
                notice.setSecondButton(
                    true, [] { return false; }, "");
                notice.setCheckBox(true, false, nullptr);
                notice.setThirdButton(
                    true, [] { return true; }, "购买云点");
                SettingWidget ball;
                shoot("notice", &notice, nullptr, ball, nullptr,
                      {"用户player, ", "本日体验时间剩余5分钟, 请安排好下线时间", "不再提示", "关闭提示", "购买云点"});
            }
            {
                // The ball opened by a short click before any balance came.
                SettingWidget ball;
                ball.balanceText.clear();
                const ImVec2 onBall(kWidth - kWidth / 4 + 65, kHeight / 4 + 75);
                auto click = [&] {
                    pointer = onBall;
                    renderer.renderFrame(picture);
                    pressed = true;
                    renderer.renderFrame(picture);
                    pressed = false;
                    renderer.renderFrame(picture);
                };
                shoot("panel", nullptr, nullptr, ball, click, {"服务器: 华南", "延迟: 10ms", "--"});
                if (!ball.expanded()) session.failures << "playwire panel: a short click did not open the ball";
            }
            setOverlayInputHook(nullptr);
            if (overlayPictureFailed(OVERLAY_KIND_MESSAGE))
                session.failures << "playwire overlay: the message box's pictures did not load";
            if (overlayPictureFailed(OVERLAY_KIND_WARNING))
                session.failures << "playwire overlay: the warning box's pictures did not load";
            if (overlayPictureFailed(OVERLAY_KIND_SETTINGS))
                session.failures << "playwire overlay: the settings ball's pictures did not load";
            failed += session.report();
        }
        renderer.releaseOverlay();
    }
    av_frame_free(&picture);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return failed > 0 ? 1 : 0;
}
