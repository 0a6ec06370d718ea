// The voice bridge against the voice SDK stand-in, which records every call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VoiceBridge.h"
#include "support/voice_sdk.h"

namespace {

// Builds a zero-filled command of VOICE_COMMAND_SIZE bytes. The size is written high byte first
// into the first two bytes, and the type goes at VOICE_OFFSET_TYPE.
std::vector<uint8_t> Command(int type)
{
	std::vector<uint8_t> m(VOICE_COMMAND_SIZE, 0);
	m[0] = (uint8_t)(VOICE_COMMAND_SIZE >> 8);
	m[1] = (uint8_t)(VOICE_COMMAND_SIZE & 0xFF);
	m[VOICE_OFFSET_TYPE] = (uint8_t)type;
	return m;
}

void PutText(std::vector<uint8_t> &m, int offset, const char *text)
{
	// No terminator is copied; the zero fill from Command ends the text, as long as it is shorter
	// than its field.
	memcpy(m.data() + offset, text, strlen(text));
}

void PutU32(std::vector<uint8_t> &m, int offset, uint32_t v)
{
	// Lowest byte first, unlike the size field in Command, which is written high byte first.
	for (int i = 0; i < 4; i++) m[offset + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> Value(int type, int offset, uint32_t value)
{
	std::vector<uint8_t> m = Command(type);
	PutU32(m, offset, value);
	return m;
}

class VoiceBridgeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Opens the library through dlopen, so a failure prints dlerror's reason. reset clears the
		// recorded calls, so each test sees only its own.
		ASSERT_TRUE(sdk.open()) << dlerror();
		sdk.reset();
	}
	void TearDown() override
	{
		// Runs even in tests that never started the bridge or already stopped it, so stop must
		// tolerate both cases.
		bridge.stop();
	}
	void Queue(const std::vector<uint8_t> &m) { ASSERT_TRUE(bridge.enqueueCommand(m.data(), m.size())); }
	// Steps until every command is carried out; the number of idle steps.
	int Drain(int limit = 50)
	{
		int idle = 0;
		while (bridge.queuedCount() > 0 && limit-- > 0) {
			if (bridge.step() == 0) idle++;
		}
		return idle;
	}

	support::VoiceSdkRecorder sdk;
	VoiceBridge bridge;
};

TEST_F(VoiceBridgeTest, CommandsReachTheSdkWithTheirFields)
{
	ASSERT_TRUE(bridge.attachSdk());
	std::vector<uint8_t> init = Command(VOICE_CMD_INIT);
	PutText(init, VOICE_OFFSET_APP_ID, "app-1");
	PutText(init, VOICE_OFFSET_OPEN_ID, "player-7");
	Queue(init);
	std::vector<uint8_t> block = Command(VOICE_CMD_BLOCK);
	PutText(block, VOICE_OFFSET_OPEN_ID, "noisy");
	Queue(block);
	Queue(Value(VOICE_CMD_MIC, VOICE_OFFSET_MIC, 1));
	Queue(Value(VOICE_CMD_SPEAKER, VOICE_OFFSET_SPEAKER, 1));
	Queue(Value(VOICE_CMD_LOOPBACK, VOICE_OFFSET_LOOPBACK, 0));
	Queue(Value(VOICE_CMD_MIC_VOLUME, VOICE_OFFSET_VOLUME, 80));
	Queue(Value(VOICE_CMD_SPEAKER_VOLUME, VOICE_OFFSET_VOLUME, 55));
	Queue(Value(VOICE_CMD_VOICE_TYPE, VOICE_OFFSET_VOICE_TYPE, 3));
	std::vector<uint8_t> unblock = Command(VOICE_CMD_UNBLOCK);
	PutText(unblock, VOICE_OFFSET_OPEN_ID, "noisy");
	Queue(unblock);
	Queue(Command(VOICE_CMD_UNINIT));
	// Zero idle steps means each step carried out exactly one command.
	EXPECT_EQ(0, Drain());

	const std::vector<std::string> expected = {
		"SetTMGDelegate(set)=0",
		"Init(app-1,player-7)=0",
		"AddAudioBlackList(noisy)=0",
		"EnableMic(1)=0",
		"EnableSpeaker(1)=0",
		"EnableLoopBack(0)=0",
		"SetMicVolume(80)=0",
		"SetSpeakerVolume(55)=0",
		"SetVoiceType(3)=0",
		"RemoveAudioBlackList(noisy)=0",
		"Uninit()=0",
	};
	EXPECT_EQ(expected, sdk.calls());
	// Uninit leaves the bridge's microphone and speaker flags on; only stopping clears them.
	EXPECT_TRUE(bridge.micOn());
	EXPECT_TRUE(bridge.speakerOn());
}

TEST_F(VoiceBridgeTest, MicrophoneFirstStartsTheThreadAndIsCarriedOutAtOnce)
{
	Queue(Value(VOICE_CMD_MIC, VOICE_OFFSET_MIC, 1));
	// start runs the commands on its own thread, so the test polls queuedCount instead of
	// stepping.
	bridge.start();
	EXPECT_TRUE(bridge.threadExists());
	for (int i = 0; i < 200 && bridge.queuedCount() > 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_EQ(0, bridge.queuedCount());
	bridge.stop();
	const std::vector<std::string> calls = sdk.calls();
	ASSERT_GE(calls.size(), 2u);
	// The SDK reports its own error: it was never initialised.
	EXPECT_EQ("EnableMic(1)=1101", calls[1]);
	EXPECT_FALSE(bridge.micOn());  // stopping clears the overlay's flags
}

TEST_F(VoiceBridgeTest, CommandsAfterEnterRoomWaitUntilTheRoomIsEntered)
{
	sdk.setEnterPolls(3);
	ASSERT_TRUE(bridge.attachSdk());
	std::vector<uint8_t> init = Command(VOICE_CMD_INIT);
	PutText(init, VOICE_OFFSET_APP_ID, "app");
	PutText(init, VOICE_OFFSET_OPEN_ID, "me");
	Queue(init);
	std::vector<uint8_t> auth = Command(VOICE_CMD_AUTH);
	PutU32(auth, VOICE_OFFSET_APP_NUMBER, 1400);
	PutText(auth, VOICE_OFFSET_KEY, "secret");
	PutText(auth, VOICE_OFFSET_ROOM_ID, "room9");
	PutText(auth, VOICE_OFFSET_OPEN_ID, "me");
	Queue(auth);
	std::vector<uint8_t> enter = Command(VOICE_CMD_ENTER_ROOM);
	PutText(enter, VOICE_OFFSET_ROOM_ID, "room9");
	PutU32(enter, VOICE_OFFSET_ROOM_TYPE, 2);
	Queue(enter);
	Queue(Value(VOICE_CMD_MIC, VOICE_OFFSET_MIC, 1));

	// Init, auth and enter-room are each carried out, and after enter-room the bridge waits for
	// the room.
	EXPECT_EQ(1, bridge.step());
	EXPECT_EQ(1, bridge.step());
	EXPECT_EQ(1, bridge.step());
	EXPECT_TRUE(bridge.enterPending());
	const int pollsBefore = sdk.pollCount();
	// Three polls until the stand-in enters the room; the microphone waits.
	EXPECT_EQ(0, bridge.step());
	EXPECT_EQ(0, bridge.step());
	EXPECT_EQ(0, bridge.step());
	// The microphone command stays queued while the room entry is pending, and each idle step
	// polls the SDK once.
	EXPECT_EQ(1, bridge.queuedCount());
	EXPECT_EQ(3, sdk.pollCount() - pollsBefore);
	EXPECT_EQ(1, bridge.step());
	EXPECT_FALSE(bridge.enterPending());

	const std::vector<std::string> calls = sdk.calls();
	ASSERT_EQ(5u, calls.size());
	EXPECT_EQ("GenAuthBuffer(1400,room9,me,key6,4096)=20", calls[2]);
	// The room is entered with the generated buffer's length.
	EXPECT_EQ("EnterRoom(room9,2,20)=0", calls[3]);
	EXPECT_EQ("EnableMic(1)=0", calls[4]);
}

TEST_F(VoiceBridgeTest, StoppingDiscardsQueuedCommandsExitsAndUninitialises)
{
	sdk.setEnterPolls(1000000);  // the room is never entered: commands pile up
	std::vector<uint8_t> init = Command(VOICE_CMD_INIT);
	PutText(init, VOICE_OFFSET_APP_ID, "app");
	PutText(init, VOICE_OFFSET_OPEN_ID, "me");
	Queue(init);
	Queue(Command(VOICE_CMD_AUTH));
	std::vector<uint8_t> enter = Command(VOICE_CMD_ENTER_ROOM);
	PutText(enter, VOICE_OFFSET_ROOM_ID, "r");
	Queue(enter);
	for (int i = 0; i < 5; i++) Queue(Value(VOICE_CMD_MIC_VOLUME, VOICE_OFFSET_VOLUME, i));
	bridge.start();
	for (int i = 0; i < 300 && bridge.queuedCount() > 5; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	// Init, auth and enter-room have run; the five volume commands wait behind the room that is
	// never entered.
	ASSERT_EQ(5, bridge.queuedCount());
	bridge.stop();
	// Stopping discards what was queued: none of the volume calls reach the SDK, and the room is
	// exited before uninit.
	EXPECT_EQ(0, bridge.queuedCount());
	const std::vector<std::string> calls = sdk.calls();
	ASSERT_GE(calls.size(), 2u);
	EXPECT_EQ("ExitRoom()=0", calls[calls.size() - 2]);
	EXPECT_EQ("Uninit()=0", calls.back());
	for (const std::string &call : calls) EXPECT_EQ(std::string::npos, call.find("SetMicVolume"));
}

TEST_F(VoiceBridgeTest, FullRingDropsAndShortMessagesReadAsZeros)
{
	std::vector<uint8_t> command = Value(VOICE_CMD_MIC, VOICE_OFFSET_MIC, 1);
	// The ring holds VOICE_RING_SLOTS commands; one more is refused and the count stays the same.
	for (int i = 0; i < VOICE_RING_SLOTS; i++) ASSERT_TRUE(bridge.enqueueCommand(command.data(), command.size()));
	EXPECT_FALSE(bridge.enqueueCommand(command.data(), command.size()));
	EXPECT_EQ(VOICE_RING_SLOTS, bridge.queuedCount());

	ASSERT_TRUE(bridge.attachSdk());
	// Detaching empties the ring. reset then clears the calls, so the indexes below count only
	// from the new attach.
	bridge.detachSdk();
	EXPECT_EQ(0, bridge.queuedCount());
	sdk.reset();

	// A message that ends before its fields: the missing bytes read as 0,
	// nothing of the previous occupant of the slot.
	ASSERT_TRUE(bridge.attachSdk());
	Queue(Command(VOICE_CMD_INIT));
	EXPECT_EQ(1, bridge.step());
	std::vector<uint8_t> shortMic = Value(VOICE_CMD_MIC, VOICE_OFFSET_MIC, 1);
	// Only the first three bytes are queued, so the microphone value reads as 0, not the 1 left
	// over from the full messages that used the slot before.
	ASSERT_TRUE(bridge.enqueueCommand(shortMic.data(), 3));
	EXPECT_EQ(1, bridge.step());
	const std::vector<std::string> calls = sdk.calls();
	ASSERT_EQ(3u, calls.size());
	EXPECT_EQ("Init(,)=1004", calls[1]);
	EXPECT_EQ("EnableMic(0)=1101", calls[2]);
}

}  // namespace
