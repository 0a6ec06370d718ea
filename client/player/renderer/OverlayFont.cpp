#include "player/renderer/OverlayFont.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <stdio.h>
#include <string.h>

#include "linux/theme.h"
#include "player/renderer/OverlayContext.h"

const char *const OVERLAY_FONT_SAMPLE =
	// The boxes' own labels and the settings ball.
	"确认取消关闭提示不再提示服务器延迟华南"
	// The player's questions and the connection notices.
	"是否退出游戏是否保存图片到本地网络断开正在重连接失败请检查后再次启动"
	// The latency and balance warnings.
	"大侠延迟较高影响出招速度对环境进行抱歉云点消耗完了期待与你相遇购买确定充值"
	// The play-time notices.
	"今日体验时间，已满小欢迎明天继续参与用户本剩余秒分钟安排好下线";

namespace {

bool readable(const std::string &path)
{
	FILE *fp = fopen(path.c_str(), "rb");
	if (fp == nullptr) return false;
	fclose(fp);
	return true;
}

// stb_truetype, which ImGui rasterises with, reads TrueType and CFF outlines.
bool loadableFormat(FcPattern *font)
{
	FcChar8 *format = nullptr;
	if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
	const char *f = reinterpret_cast<const char *>(format);
	return strcmp(f, "TrueType") == 0 || strcmp(f, "CFF") == 0;
}

}  // namespace

OverlayFontFile findSystemFont(const char *sample)
{
	return findSystemFont(sample, false);
}

OverlayFontFile findSystemFont(const char *sample, bool bold)
{
	OverlayFontFile found;
	if (sample == nullptr || FcInit() == FcFalse) return found;

	FcCharSet *wanted = FcCharSetCreate();
	const FcChar8 *p = reinterpret_cast<const FcChar8 *>(sample);
	int left = static_cast<int>(strlen(sample));
	while (left > 0) {
		FcChar32 ucs4 = 0;
		const int used = FcUtf8ToUcs4(p, &ucs4, left);
		if (used <= 0) break;
		FcCharSetAddChar(wanted, ucs4);
		p += used;
		left -= used;
	}

	FcPattern *pattern = FcPatternCreate();
	// The family every program draws with; a .ttc holds it beside its
	// Japanese and Korean faces, and the match names the face's index.
	FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(theme::kFontFamily));
	FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
	FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
	FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8 *>("zh-cn"));
	FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
	FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
	FcDefaultSubstitute(pattern);

	FcResult result = FcResultNoMatch;
	FcFontSet *fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
	for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
		FcPattern *font = fonts->fonts[i];
		FcCharSet *has = nullptr;
		FcChar8 *file = nullptr;
		FcBool scalable = FcFalse;
		if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch) continue;
		if (!FcCharSetIsSubset(wanted, has)) continue;
		if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
		if (!loadableFormat(font)) continue;
		int weight = FC_WEIGHT_REGULAR;
		FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
		if (bold && weight < FC_WEIGHT_DEMIBOLD) continue;
		if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
		int index = 0;
		FcPatternGetInteger(font, FC_INDEX, 0, &index);
		found.path = reinterpret_cast<const char *>(file);
		// The upper bits name an instance of a variable font; the face is below.
		found.index = index & 0xffff;
		break;
	}
	if (fonts != nullptr) FcFontSetDestroy(fonts);
	FcPatternDestroy(pattern);
	FcCharSetDestroy(wanted);
	return found;
}

OverlayFontFile findOverlayFont(const char *sample)
{
	OverlayFontFile font;
	font.path = OVERLAY_FONT_FILE;
	if (readable(font.path)) return font;
	char *base = SDL_GetBasePath();
	if (base != nullptr) {
		font.path = std::string(base) + OVERLAY_FONT_FILE;
		SDL_free(base);
		if (readable(font.path)) return font;
	}
	return findSystemFont(sample);
}
