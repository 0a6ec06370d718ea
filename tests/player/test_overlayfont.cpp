// The overlay's font: a Chinese-capable system font when no font file ships
// with the program, and an atlas holding every character the overlay shows,
// so its texts never draw as question marks.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "overlay_fixture.h"
#include "support/files.h"
#include "support/own_process.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "player/renderer/MessageBoxWidget.h"
#include "player/renderer/OverlayContext.h"
#include "linux/theme.h"
#include "player/renderer/OverlayFont.h"

#include <fontconfig/fontconfig.h>

namespace {

std::vector<ImWchar> codePoints(const char *utf8)
{
	std::vector<ImWchar> out;
	const char *end = utf8 + strlen(utf8);
	while (utf8 < end) {
		unsigned int c = 0;
		const int used = ImTextCharFromUtf8(&c, utf8, end);
		if (used <= 0) break;
		out.push_back(static_cast<ImWchar>(c));
		utf8 += used;
	}
	return out;
}

// Loads the face into an atlas of its own holding just the text's characters
// and lists the characters it has no glyph for.
std::vector<ImWchar> missingGlyphs(const OverlayFontFile &font, const char *text)
{
	const std::vector<ImWchar> chars = codePoints(text);
	std::vector<ImWchar> ranges;
	for (ImWchar c : chars) {
		ranges.push_back(c);
		ranges.push_back(c);
	}
	ranges.push_back(0);
	ImFontAtlas atlas;
	ImFontConfig config;
	config.FontNo = font.index;
	ImFont *face = atlas.AddFontFromFileTTF(font.path.c_str(), 18.0f, &config, ranges.data());
	std::vector<ImWchar> missing;
	if (face == nullptr || !atlas.Build()) return chars;
	for (ImWchar c : chars) {
		if (face->FindGlyphNoFallback(c) == nullptr) missing.push_back(c);
	}
	return missing;
}

}  // namespace

TEST(OverlayFontTest, WithoutAShippedFontASystemFaceHasEveryGlyphOfTheOverlayTexts)
{
	support::ScopedWorkFolder folder;
	ASSERT_TRUE(folder.ok());
	const OverlayFontFile font = findOverlayFont(OVERLAY_FONT_SAMPLE);
	ASSERT_FALSE(font.path.empty()) << "no system font covers the overlay's texts";
	EXPECT_NE(std::string::npos, font.path.find('/')) << font.path;
	EXPECT_TRUE(missingGlyphs(font, OVERLAY_FONT_SAMPLE).empty()) << font.path << " face " << font.index;
	// Texts the engine and the settings ball hand to the overlay as well.
	EXPECT_TRUE(missingGlyphs(font, "当前网络无法访问，华南服务器延迟 12ms").empty()) << font.path;
}

namespace {

// The family and weight of a face of a font file, as fontconfig reads it.
std::pair<std::string, int> faceOf(const OverlayFontFile &font)
{
	int count = 0;
	FcPattern *face = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(font.path.c_str()), font.index, nullptr, &count);
	std::pair<std::string, int> found("", 0);
	FcChar8 *family = nullptr;
	if (face != nullptr && FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch)
		found.first = reinterpret_cast<const char *>(family);
	if (face != nullptr) FcPatternGetInteger(face, FC_WEIGHT, 0, &found.second);
	if (face != nullptr) FcPatternDestroy(face);
	return found;
}

}  // namespace

TEST(OverlayFontTest, TheSystemFaceIsTheSuitesFamilyInRegularAndBold)
{
	// The family of a collection's first face is another language's: the
	// Simplified Chinese face is picked by its index.
	const OverlayFontFile regular = findSystemFont(OVERLAY_FONT_SAMPLE);
	ASSERT_FALSE(regular.path.empty());
	const auto face = faceOf(regular);
	EXPECT_EQ(theme::kFontFamily, face.first) << regular.path << " face " << regular.index;
	EXPECT_LT(face.second, FC_WEIGHT_DEMIBOLD);

	const OverlayFontFile bold = findSystemFont(OVERLAY_FONT_SAMPLE, true);
	ASSERT_FALSE(bold.path.empty());
	const auto boldFace = faceOf(bold);
	EXPECT_EQ(theme::kFontFamily, boldFace.first) << bold.path << " face " << bold.index;
	EXPECT_GE(boldFace.second, FC_WEIGHT_DEMIBOLD);
}

TEST(OverlayFontTest, AFontFileInTheWorkingFolderIsTakenAsItIs)
{
	support::ScopedWorkFolder folder;
	ASSERT_TRUE(folder.ok());
	FILE *fp = fopen(OVERLAY_FONT_FILE, "wb");
	ASSERT_NE(nullptr, fp);
	fputs("font", fp);
	fclose(fp);
	const OverlayFontFile font = findOverlayFont(OVERLAY_FONT_SAMPLE);
	EXPECT_EQ(OVERLAY_FONT_FILE, font.path);
	EXPECT_EQ(0, font.index);
}

TEST(OverlayFontTest, NoSystemFaceHasAGlyphOutsideUnicode)
{
	// A private-use character no installed font draws: nothing is chosen
	// rather than a face that would show boxes.
	EXPECT_TRUE(findSystemFont("\xF3\xB0\x80\x80").path.empty());
}

TEST(OverlayFontTest, TheOverlayContextDrawsChineseWithTheFoundFont)
{
	support::ScopedWorkFolder folder;
	ASSERT_TRUE(folder.ok());
	waitOverlayFonts();
	ImFontAtlas *atlas = ImGui::GetIO().Fonts;
	ASSERT_TRUE(atlas->IsBuilt()) << "built with the context";
	ASSERT_FALSE(atlas->Fonts.empty());
	ImFont *font = atlas->Fonts[0];
	for (ImWchar c : codePoints(OVERLAY_FONT_SAMPLE)) {
		EXPECT_NE(nullptr, font->FindGlyphNoFallback(c)) << "U+" << std::hex << c;
	}
	EXPECT_NE(nullptr, font->FindGlyphNoFallback('m'));
}

namespace {

// Every character of the string literals of the C++ sources below folder
// (comments and character literals skipped, escapes not taken as text),
// with a literal it occurs in.
std::map<ImWchar, std::string> literalCharacters(const std::filesystem::path &folder)
{
	std::map<ImWchar, std::string> found;
	auto take = [&found](const std::string &literal, const std::string &where) {
		for (ImWchar c : codePoints(literal.c_str())) found.emplace(c, where + ": \"" + literal + "\"");
	};
	for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
		const std::string ext = entry.path().extension().string();
		if (ext != ".cpp" && ext != ".h") continue;
		const std::string s = support::ReadFile(entry.path());
		const std::string where = entry.path().filename().string();
		size_t i = 0;
		while (i < s.size()) {
			if (s.compare(i, 2, "//") == 0) {
				i = s.find('\n', i);
			} else if (s.compare(i, 2, "/*") == 0) {
				i = s.find("*/", i + 2);
				if (i != std::string::npos) i += 2;
			} else if (s.compare(i, 2, "R\"") == 0) {
				const size_t open = s.find('(', i);
				const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
				const size_t end = s.find(close, open);
				take(s.substr(open + 1, end - open - 1), where);
				i = end + close.size();
			} else if (s[i] == '"' || s[i] == '\'') {
				const char quote = s[i];
				std::string literal;
				for (++i; i < s.size() && s[i] != quote; ++i) {
					if (s[i] == '\\') ++i;
					else literal += s[i];
				}
				if (quote == '"') take(literal, where);
				++i;
			} else {
				++i;
			}
		}
	}
	return found;
}

}  // namespace

TEST(OverlayFontTest, TheFirstAtlasHoldsEveryCharacterOfTheProgramsTexts)
{
	// Read from the sources, so a text added later is checked as well.
	const std::map<ImWchar, std::string> characters = literalCharacters(NC_SOURCE_DIR "/client");
	ASSERT_TRUE(characters.count(0x4FA0)) << "the latency warning is among the sources' texts";
	support::ScopedWorkFolder folder;
	ASSERT_TRUE(folder.ok());
	waitOverlayFonts();
	for (OverlayTextStyle style : {OVERLAY_TEXT_BODY, OVERLAY_TEXT_SUBTITLE}) {
		ImFont *face = overlayFont(style);
		for (const auto &entry : characters) {
			if (entry.first < 0x20) continue;
			EXPECT_NE(nullptr, face->FindGlyphNoFallback(entry.first))
				<< "face " << style << ": U+" << std::hex << entry.first << " of " << entry.second;
		}
	}
}

namespace {

// A gate the font thread's builds after the first wait at, for a bounded
// time: a frame that waited for such a build would only go on once the gate
// gave up.
class BuildGate {
public:
	void pass()
	{
		const int nice = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
		std::unique_lock<std::mutex> guard(_lock);
		_nice = nice;
		++_builds;
		_arrived.notify_all();
		if (!_opened.wait_for(guard, std::chrono::seconds(20), [this] { return _open; })) _gaveUp = true;
	}
	bool waitForBuild()
	{
		std::unique_lock<std::mutex> guard(_lock);
		return _arrived.wait_for(guard, std::chrono::seconds(60), [this] { return _builds > 0; });
	}
	void open()
	{
		std::lock_guard<std::mutex> guard(_lock);
		_open = true;
		_opened.notify_all();
	}
	int builds()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _builds;
	}
	bool gaveUp()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _gaveUp;
	}
	// The nice value the last build ran at.
	int nice()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _nice;
	}

private:
	std::mutex _lock;
	std::condition_variable _arrived;
	std::condition_variable _opened;
	int _builds = 0;
	bool _open = false;
	bool _gaveUp = false;
	int _nice = 0;
};

class OverlayAtlasTest : public OverlayTest {
protected:
	void SetUp() override
	{
		OverlayTest::SetUp();
		setOverlayFontRebuildHook([this] { gate.pass(); });
	}
	void TearDown() override
	{
		gate.open();
		setOverlayFontRebuildHook(nullptr);
		OverlayTest::TearDown();
	}
	void drawBox(MessageWidget &box)
	{
		drawnFrame([&] { box.draw(0, 0, kWidth, kHeight, ""); });
	}

	// The pixels a thin glyph lights, drawn with the atlas in use.
	std::vector<bool> drawnDashes()
	{
		drawnFrame([] {
			ImFont *body = overlayFont(OVERLAY_TEXT_BODY);
			ImGui::GetForegroundDrawList()->AddText(body, body->FontSize, ImVec2(10, 10), IM_COL32_WHITE, "--");
		});
		std::vector<bool> lit;
		for (int y = 0; y < 60; ++y) {
			for (int x = 0; x < 80; ++x) {
				const Rgb p = pixel(x, y);
				lit.push_back(std::min({p.r, p.g, p.b}) > 100);
			}
		}
		return lit;
	}

	// A server text with a character the atlas lacks, drawn while the atlas
	// is built again for it, then with the new atlas.
	void drawARareCharacter()
	{
		// "犇" is neither a common character nor one of the program's own.
		const ImWchar rare = 0x7287;
		ASSERT_EQ(nullptr, overlayFont(OVERLAY_TEXT_SUBTITLE)->FindGlyphNoFallback(rare));
		const std::vector<bool> dashes = drawnDashes();
		ASSERT_NE(std::count(dashes.begin(), dashes.end(), true), 0);

		// A play-time notice as the player shows it, for a user named with it.
		MessageWidget box;
		box.addLine("本日体验时间剩余10分钟, 请安排好下线时间", 0xff000000);
		box.setThirdButton(
			true, [] { return true; }, "购买云点");
		box.addLine("用户犇犇, ", 0xff000000);
		ASSERT_TRUE(gate.waitForBuild()) << "the atlas is built again for it";
		EXPECT_EQ(gate.nice(), getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid)))
			<< "the build runs at the program's priority: a lower one lets any busy program hold the overlay back";

		// The build is held: frames go on with the atlas in use.
		drawBox(box);
		const std::vector<uint8_t> before = pixels;
		drawBox(box);
		EXPECT_FALSE(gate.gaveUp()) << "a frame waited for the build";
		EXPECT_EQ(nullptr, overlayFont(OVERLAY_TEXT_SUBTITLE)->FindGlyphNoFallback(rare));

		gate.open();
		const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (overlayFont(OVERLAY_TEXT_SUBTITLE)->FindGlyphNoFallback(rare) == nullptr &&
			std::chrono::steady_clock::now() < limit) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			drawBox(box);
		}
		drawBox(box);
		for (OverlayTextStyle style : {OVERLAY_TEXT_BODY, OVERLAY_TEXT_SUBTITLE}) {
			ImFont *face = overlayFont(style);
			EXPECT_NE(nullptr, face->FindGlyphNoFallback(rare)) << "face " << style;
			// The new atlas still holds what the first one did.
			for (ImWchar kept : codePoints("侠用户的A"))
				EXPECT_NE(nullptr, face->FindGlyphNoFallback(kept)) << "face " << style << ": U+" << std::hex << kept;
		}
		EXPECT_TRUE(before != pixels) << "the name is drawn with its own glyph now";
		EXPECT_EQ(1, gate.builds()) << "the program's own texts started no build";
		// Texture rows are where the renderer looks for them in an atlas of
		// any size: no glyph loses its edge row.
		EXPECT_TRUE(drawnDashes() == dashes) << "the new atlas draws a dash as the first did";
	}

	BuildGate gate;
};

}  // namespace

TEST_F(OverlayAtlasTest, AServerTextsRareCharacterIsAddedWithoutHoldingUpAFrame)
{
	// The atlas built again stays the process's for good: it is built in a
	// process of its own, so the tests after this one draw with the first.
	support::expectInOwnProcess([this] { drawARareCharacter(); });
}
