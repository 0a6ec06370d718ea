// The voice SDK stand-in's recorder, from the same library the voice bridge
// loads: the calls it received, in order, and the polls it saw.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "VoiceBridge.h"

namespace support {

class VoiceSdkRecorder {
public:
	VoiceSdkRecorder() = default;
	VoiceSdkRecorder(const VoiceSdkRecorder &) = delete;
	VoiceSdkRecorder &operator=(const VoiceSdkRecorder &) = delete;
	~VoiceSdkRecorder()
	{
		if (_module) dlclose(_module);
	}

	// False (with dlerror() set) when the library or a call is missing.
	bool open()
	{
		if (!_module) _module = dlopen(NC_BIN_DIR "/libgmesdk.so", RTLD_NOW);
		if (!_module) return false;
		reset = (gmesdk_standin_reset_fn)dlsym(_module, "gmesdk_standin_reset");
		setEnterPolls = (gmesdk_standin_set_enter_polls_fn)dlsym(_module, "gmesdk_standin_set_enter_polls");
		callCount = (gmesdk_standin_call_count_fn)dlsym(_module, "gmesdk_standin_call_count");
		call = (gmesdk_standin_call_fn)dlsym(_module, "gmesdk_standin_call");
		pollCount = (gmesdk_standin_poll_count_fn)dlsym(_module, "gmesdk_standin_poll_count");
		return reset && setEnterPolls && callCount && call && pollCount;
	}
	std::vector<std::string> calls()
	{
		std::vector<std::string> out;
		char text[512];
		for (int i = 0; i < callCount(); i++) {
			call(i, text, sizeof(text));
			out.push_back(text);
		}
		return out;
	}

	gmesdk_standin_reset_fn reset = nullptr;
	gmesdk_standin_set_enter_polls_fn setEnterPolls = nullptr;
	gmesdk_standin_call_count_fn callCount = nullptr;
	gmesdk_standin_call_fn call = nullptr;
	gmesdk_standin_poll_count_fn pollCount = nullptr;

private:
	void *_module = nullptr;
};

}  // namespace support
