// The video device table's automatic choice and the VA-API backend's answers
// on a machine without a usable GPU: render nodes are files in a folder made
// at test time.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "player/HardwareDetectorClient.h"
#include "player/renderer/DXVA2Renderer.h"
#include "player/renderer/OverlayContext.h"
#include "video_fixture.h"

namespace {

// A render-node folder with the named entries and a backend selection that
// searches it, removed afterwards; the environment's forced backend is put
// back too.
class RenderNodeFolder {
public:
	explicit RenderNodeFolder(const std::vector<std::string> &entries)
	{
		char pattern[] = "/tmp/pw-dri-XXXXXX";
		_path = mkdtemp(pattern);
		for (const auto &entry : entries) {
			std::string path = _path + "/" + entry;
			FILE *file = fopen(path.c_str(), "w");
			if (file) fclose(file);
			_files.push_back(path);
		}
		const char *forced = getenv("PLAYWIRE_VIDEO_DEVICE");
		_hadForced = forced != nullptr;
		if (forced) _forced = forced;
		unsetenv("PLAYWIRE_VIDEO_DEVICE");
		backends.reset(new VideoBackendSelection(_path));
	}
	~RenderNodeFolder()
	{
		for (const auto &file : _files) unlink(file.c_str());
		rmdir(_path.c_str());
		if (_hadForced)
			setenv("PLAYWIRE_VIDEO_DEVICE", _forced.c_str(), 1);
		else
			unsetenv("PLAYWIRE_VIDEO_DEVICE");
	}
	const std::string &path() const { return _path; }
	std::unique_ptr<VideoBackendSelection> backends;

private:
	std::string _path;
	std::vector<std::string> _files;
	bool _hadForced = false;
	std::string _forced;
};

}  // namespace

TEST(VideoBackendSelection, RenderNodePicksVaapiUnlessTheEnvironmentForcesOne)
{
	ASSERT_TRUE(videoBackendBuilt("vaapi")) << "libva-dev was missing at configure time";
	struct Case {
		std::vector<std::string> entries;
		const char *forced;  // null: PLAYWIRE_VIDEO_DEVICE unset
		const char *firstNode;
		const char *selected;
	};
	const Case cases[] = {
		{{}, nullptr, "", ""},
		{{"card0", "renderDx", "renderD"}, nullptr, "", ""},
		// Numbers compare as numbers: 99 comes before 128.
		{{"card0", "renderD129", "renderD128", "renderD99"}, nullptr, "renderD99", "vaapi"},
		{{"renderD128"}, "sim", "renderD128", "sim"},
		{{"renderD128"}, "", "renderD128", ""},
		{{"renderD128"}, "no-such-gpu", "renderD128", ""},
		{{}, "vaapi", "", "vaapi"},
	};
	for (const Case &c : cases) {
		RenderNodeFolder folder(c.entries);
		if (c.forced) setenv("PLAYWIRE_VIDEO_DEVICE", c.forced, 1);
		std::string expectedNode = c.firstNode[0] ? folder.path() + "/" + c.firstNode : "";
		EXPECT_EQ(folder.backends->firstRenderNode(), expectedNode) << c.entries.size() << " entries";
		EXPECT_STREQ(folder.backends->selected(), c.selected) << (c.forced ? c.forced : "(unset)");
		VideoDecodeTarget target = folder.backends->decodeTarget();
		if (std::string(c.selected) == "vaapi") {
			EXPECT_STREQ(target.deviceTypeName, "vaapi");
			EXPECT_FALSE(target.softwareFrames);
		}
	}
	// A missing folder has no node.
	VideoBackendSelection missing("/nonexistent/dri");
	EXPECT_EQ(missing.firstRenderNode(), "");
}

// Without a GPU the capability answers are no and the player keeps to
// software: a node that is not a device, or no node at all.
TEST_F(VideoTest, VaapiCapabilityIsNoWithoutAUsableRenderNode)
{
	struct Case {
		std::vector<std::string> entries;
		const char *logged;
	};
	const Case cases[] = {
		{{"renderD128"}, "[VAAPI] cannot open "},
		{{}, "[VAAPI] no render node in "},
	};
	for (const Case &c : cases) {
		RenderNodeFolder folder(c.entries);
		ASSERT_TRUE(folder.backends->select("vaapi"));
		for (int codecId : {VIDEO_CODEC_ID_H264, VIDEO_CODEC_ID_HEVC}) {
			VideoLogCapture log;
			EXPECT_FALSE(HardwareDetectorClient(codecId, *folder.backends)) << codecId;
			std::string text = log.text();
			EXPECT_NE(text.find(c.logged), std::string::npos) << text;
			EXPECT_NE(text.find("[DXVA2] Direct3DCreate9Ex() failed."), std::string::npos) << text;
			EXPECT_EQ(overlayDevice(), nullptr);
		}
		EXPECT_EQ(folder.backends->createGpu(), nullptr);
	}
}
