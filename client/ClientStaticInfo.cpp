/*
 * Fills the statistics record from the shared client context: the server address and texts, the
 * last whole second's frame and byte counts, and the latency, process id and loss values. It then
 * lets the shell player add its own fields and logs the result.
 */
#include "ClientStaticInfo.h"

#include <stdio.h>

#include "CXLog.h"
#include "ClientContext.h"
#include "ShellPlayer.h"

namespace {

void putText(char *field, const std::string &text)
{
	// Copies at most CLIENT_INFO_LONG_TEXT_MAX bytes, and snprintf ends the field with a
	// terminator within CLIENT_INFO_TEXT_SIZE.
	snprintf(field, CLIENT_INFO_TEXT_SIZE, "%.*s", (int)CLIENT_INFO_LONG_TEXT_MAX, text.c_str());
}

}  // namespace

void GetClientStaticInfo(ClientStaticInfo *info)
{
	if (!info) return;
	ClientContext &c = g_clientContext;
	// A single copy taken under the text lock, so the three texts come from the same reply.
	const ServerTexts texts = c.serverTexts();
	putText(info->serverAddress, c.serverAddressText);
	putText(info->libraryVersion, texts.libraryVersion);
	putText(info->user, texts.user);
	putText(info->omrel, texts.omrel);
	info->videoFrames = c.lastSecondVideoFrames.load();
	// Whole kilobytes, rounded down: 1,500,000 bytes gives 1464.
	info->videoKilobytes = c.lastSecondVideoBytes.load() / 1024;
	info->controlLatency = c.controlLatency.load();
	info->encodingLatency = c.encodingLatency.load();
	info->serverProcessId = c.serverProcessId.load();
	info->videoLossRate = c.videoLossRate.load();
	// Runs after the context fields are filled, so any field it also writes keeps the player's
	// value.
	shellPlayer().getStaticInfo(info);
	CXLogInfo("%s server_ip:%s szDLLVersion:%s  user:%s omrel:%s\n", "GetClientStaticInfo", info->serverAddress,
		info->libraryVersion, info->user, info->omrel);
	CXLogInfo("%s lost:%f rece:%d fps:%d ctrlatency:%d,enclatency:%d pid:%d\n", "GetClientStaticInfo",
		(double)info->videoLossRate, info->videoKilobytes, info->videoFrames, info->controlLatency,
		info->encodingLatency, info->serverProcessId);
}
