// Renders a playwire frame as the player shows it: a picture of the test clip
// decoded and drawn by the player's software renderer, with the balance
// warning box and the settings ball over it, read back from the renderer
// into PNG files and checked (see screen_checks.h): not blank, and each
// overlay widget visibly drawn (its pictures loaded). The player speaks
// Chinese only; both language passes show the same frame. Exit status 1 on
// a failure.
#include "fakes/TestMedia.h"
#include "imgui.h"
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
#include <cstdlib>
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

            // The balance warning as the player puts it up.
            const char* const texts[] = {"抱歉，云点消耗完了，期待与你再次相遇", "购买云点", "确定"};
            WarningWidget warning;
            warning.addLine(texts[0], 0xff000000);
            warning.setFirstButton(
                true, [] { return true; }, texts[1]);
            warning.setSecondButton(
                true, [] { return false; }, texts[2]);
            SettingWidget ball;
            renderer.setOverlayWidget(OVERLAY_SLOT_WARNING, true, &warning);
            renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, true, &ball);
            // A new overlay skips the frame a new size costs; the third is settled.
            for (int i = 0; i < 3; ++i) renderer.renderFrame(picture);
            const QImage shown = readBack(renderer.sdlRenderer());
            session.captureImage(bare, "video");
            session.captureImage(shown, "overlay");
            if (overlayPictureFailed(OVERLAY_KIND_WARNING))
                session.failures << "playwire overlay: the warning box's pictures did not load";
            if (overlayPictureFailed(OVERLAY_KIND_SETTINGS))
                session.failures << "playwire overlay: the settings ball's pictures did not load";
            for (const char* text : texts) {
                const std::string missing = missingGlyphs(text);
                if (!missing.empty())
                    session.failures << QString("playwire overlay: the overlay font cannot draw \"%1\" of \"%2\"")
                                            .arg(QString::fromStdString(missing), QString::fromUtf8(text));
            }
            // The warning box sits in the middle, the ball at the top quarter.
            if (changedShare(bare, shown, QRect(kWidth / 2 - 100, kHeight / 2 - 40, 200, 80)) < 0.05)
                session.failures << "playwire overlay: no warning box in the middle of the frame";
            if (changedShare(bare, shown, QRect(kWidth - kWidth / 4, kHeight / 4, 100, 100)) < 0.05)
                session.failures << "playwire overlay: no settings ball at the top right quarter";
            renderer.setOverlayWidget(OVERLAY_SLOT_WARNING, false, nullptr);
            renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, false, nullptr);
            failed += session.report();
        }
        renderer.releaseOverlay();
    }
    av_frame_free(&picture);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return failed > 0 ? 1 : 0;
}
