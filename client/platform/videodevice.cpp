// The table of video device backends and the selection among them.
#include "platform/videodevice.h"

#include <SDL.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

// Defined in the simulated backend's file and declared here so that the table can point at it.
std::unique_ptr<VideoGpu> createSimGpu(const std::string &renderNodeFolder);
#ifdef PLAYWIRE_HAVE_VAAPI
// Declared only when the build defines PLAYWIRE_HAVE_VAAPI, which matches the table row below.
std::unique_ptr<VideoGpu> createVaapiGpu(const std::string &renderNodeFolder);
#endif

// One table row: the name that callers and the environment variable use, the factory that receives
// the render-node folder, and the decode target reported for the backend.
struct VideoBackend {
	const char *name;
	std::unique_ptr<VideoGpu> (*create)(const std::string &renderNodeFolder);
	VideoDecodeTarget target;
};

namespace {

// Searched by name in this order. "sim" is present in every build and "vaapi" only in builds with
// PLAYWIRE_HAVE_VAAPI, so elsewhere findBackend("vaapi") gives null.
const VideoBackend kBackends[] = {
	{"sim", createSimGpu, {"sim", true}},
#ifdef PLAYWIRE_HAVE_VAAPI
	{"vaapi", createVaapiGpu, {"vaapi", false}},
#endif
};

// Linear scan with an exact, case-sensitive comparison. Null, "" and unknown names all give null,
// which callers treat as no backend.
const VideoBackend *findBackend(const char *name)
{
	if (name == nullptr) return nullptr;
	for (const auto &backend : kBackends) {
		if (strcmp(backend.name, name) == 0) return &backend;
	}
	return nullptr;
}

}  // namespace

// Compares the three integer parts one by one and the eight trailing bytes with memcmp.
bool VideoGuid::operator==(const VideoGuid &other) const
{
	return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
		memcmp(data4, other.data4, sizeof(data4)) == 0;
}

const VideoGuid VIDEO_PROFILE_H264_E = {0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VideoGuid VIDEO_PROFILE_H264_F = {0x1b81be69, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VideoGuid VIDEO_PROFILE_H264_FMOASO = {0x604f8e68, 0x4951, 0x4c54, {0x88, 0xfe, 0xab, 0xd2, 0x5c, 0x15, 0xb3, 0xd6}};
const VideoGuid VIDEO_PROFILE_HEVC_MAIN = {0x5b11d51b, 0x2f4c, 0x4452, {0xbc, 0xc3, 0x09, 0xf2, 0xa1, 0x16, 0x0c, 0xc0}};
const VideoGuid VIDEO_PROFILE_HEVC_MAIN10 = {0x107af0e0, 0xef1a, 0x4d19, {0xab, 0xa8, 0x67, 0xa1, 0x63, 0x07, 0x3d, 0x13}};
const VideoGuid VIDEO_NO_ENCRYPTION = {0x1b81bed0, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};

VideoSurface::~VideoSurface() {}
VideoDevice::~VideoDevice() {}
VideoGpu::~VideoGpu() {}

// SimDevice keeps this default and VaapiDevice overrides it.
int VideoDevice::attachDecoder(AVCodecContext *)
{
	return VIDEO_NOT_AVAILABLE;
}

int VideoDevice::procAmpRange(VideoProcAmp which, VideoProcAmpRange *range)
{
	// Rows follow the VideoProcAmp order and hold {minimum, maximum, default, step}. For example,
	// contrast runs from 0 to 10, starts at 1 and moves in steps of 0.01.
	static const VideoProcAmpRange ranges[VIDEO_PROCAMP_COUNT] = {
		{-100.0f, 100.0f, 0.0f, 1.0f},  // brightness
		{0.0f, 10.0f, 1.0f, 0.01f},     // contrast
		{-180.0f, 180.0f, 0.0f, 1.0f},  // hue
		{0.0f, 10.0f, 1.0f, 0.01f},     // saturation
	};
	// Guards the table index, including negative values cast into the enum; on failure *range is
	// left untouched.
	if (which < 0 || which >= VIDEO_PROCAMP_COUNT) return VIDEO_FAIL;
	*range = ranges[which];
	return VIDEO_OK;
}

bool videoBackendBuilt(const char *name)
{
	return findBackend(name) != nullptr;
}

std::string firstVideoRenderNode(const std::string &folder)
{
	DIR *dir = opendir(folder.c_str());
	// A missing or unreadable folder counts the same as a folder with no render node.
	if (dir == nullptr) return std::string();
	// renderD128 is the first GPU; compare numbers, not text.
	long best = -1;
	// Example: renderD129, renderD128 and card0 give best 128 and "<folder>/renderD128"; card0
	// fails the prefix test.
	while (struct dirent *entry = readdir(dir)) {
		if (strncmp(entry->d_name, "renderD", 7) != 0) continue;
		char *end = nullptr;
		long number = strtol(entry->d_name + 7, &end, 10);
		// Skips "renderD" with no digits (end did not move) and names with trailing text such as
		// "renderD12x".
		if (end == entry->d_name + 7 || *end != '\0' || number < 0) continue;
		if (best < 0 || number < best) best = number;
	}
	closedir(dir);
	if (best < 0) return std::string();
	return folder + "/renderD" + std::to_string(best);
}

VideoBackendSelection::VideoBackendSelection(const std::string &renderNodeFolder)
	: _folder(renderNodeFolder)
{
}

// The environment, then the machine, decides until a caller selects.
const VideoBackend *VideoBackendSelection::decided()
{
	bool decide;
	{
		std::lock_guard<std::mutex> guard(_lock);
		decide = !_made;
	}
	// The choice is made outside the lock because it reads the environment and scans a directory.
	// The second check below keeps whichever decision or select() got in first.
	if (decide) {
		// A variable that is set but empty or unknown still decides none, and the render-node scan
		// is then skipped.
		const char *forced = getenv("PLAYWIRE_VIDEO_DEVICE");
		const VideoBackend *backend = nullptr;
		// Without the variable, "vaapi" is tried only when a render node exists. In builds without
		// VA-API the lookup gives null, so "sim" is never chosen automatically.
		if (forced != nullptr)
			backend = findBackend(forced);
		else if (!firstRenderNode().empty())
			backend = findBackend("vaapi");
		std::lock_guard<std::mutex> guard(_lock);
		if (!_made) {
			_made = true;
			_selected = backend;
		}
	}
	std::lock_guard<std::mutex> guard(_lock);
	return _selected;
}

// Unlike decided(), this overrides any earlier decision. A failed lookup returns before the lock
// is taken, so the selection stays as it was.
bool VideoBackendSelection::select(const char *name)
{
	const VideoBackend *backend = nullptr;
	if (name != nullptr && name[0] != '\0') {
		backend = findBackend(name);
		if (backend == nullptr) return false;
	}
	std::lock_guard<std::mutex> guard(_lock);
	_made = true;
	_selected = backend;
	return true;
}

const char *VideoBackendSelection::selected()
{
	const VideoBackend *backend = decided();
	return backend ? backend->name : "";
}

std::string VideoBackendSelection::firstRenderNode() const
{
	return firstVideoRenderNode(_folder);
}

// Each call asks the factory for a new GPU. The factory may still return null, for example when no
// render node is found or the simulated GPU is set unavailable.
std::unique_ptr<VideoGpu> VideoBackendSelection::createGpu()
{
	const VideoBackend *backend = decided();
	if (backend == nullptr) return nullptr;
	return backend->create(_folder);
}

VideoDecodeTarget VideoBackendSelection::decodeTarget()
{
	const VideoBackend *backend = decided();
	if (backend == nullptr) return VideoDecodeTarget{"none", false};
	return backend->target;
}

VideoBackendSelection &videoBackends()
{
	// Built on first use; the language makes this initialisation run once even when callers race.
	static VideoBackendSelection selection("/dev/dri");
	return selection;
}

bool selectVideoBackend(const char *name)
{
	return videoBackends().select(name);
}

const char *selectedVideoBackend()
{
	return videoBackends().selected();
}

std::unique_ptr<VideoGpu> createVideoGpu()
{
	return videoBackends().createGpu();
}

VideoDecodeTarget videoDecodeTarget()
{
	return videoBackends().decodeTarget();
}

// The adapter index is passed as SDL's display index, and format receives SDL's pixel format
// value.
int VideoGpu::displayMode(int adapter, VideoDisplayMode *mode)
{
	SDL_DisplayMode current;
	if (SDL_GetCurrentDisplayMode(adapter, &current) != 0) return VIDEO_FAIL;
	mode->width = current.w;
	mode->height = current.h;
	mode->refreshRate = current.refresh_rate;
	mode->format = current.format;
	return VIDEO_OK;
}
