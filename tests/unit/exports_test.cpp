// The module's exports and the object's life: the serial settings record, the description in the
// user's language and character set, the factory, the parameter pointers and the destructor slot.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <optional>

#include "driver/speed_store.h"
#include "driver_test.h"
#include "module/description_texts.h"
#include "platform/description.h"

namespace {

using testing_support::Driver;
using testing_support::DriverTest;
using testing_support::hex;

class Factory : public DriverTest {};
class ObjectLife : public DriverTest {};

// ---------------------------------------------------------------------------------------------
// GetCommParamEx

TEST(CommParamRecord, WritesEveryByteOfTheRecord) {
  static_assert(sizeof(CommParam) == 16, "the host reads 16 bytes");
  unsigned char record[sizeof(CommParam)];
  memset(record, 0xAA, sizeof record);
  CommParam* param = reinterpret_cast<CommParam*>(record);
  EXPECT_EQ(GetCommParamEx(param), param);
  // 2400 little-endian, 'N', 8, 1, 0, 1, 0xFFFF, 0.
  EXPECT_EQ(hex(record, sizeof record), "60 09 00 00 4E 08 01 00 01 00 FF FF 00 00 00 00");
}

TEST(CommParamRecord, NullGivesNull) { EXPECT_EQ(GetCommParamEx(nullptr), nullptr); }

// ---------------------------------------------------------------------------------------------
// GetDrvInfo and the description texts

const std::string kEnglish = "PELCO-D,Brastok Pelco-D protocol(2400bps)";
const std::string kSimplifiedGb = "PELCO-D,Brastok Pelco-D\xD0\xAD\xD2\xE9(2400bps)";
const std::string kSimplifiedUtf8 = "PELCO-D,Brastok Pelco-D\xE5\x8D\x8F\xE8\xAE\xAE(2400bps)";
const std::string kTraditionalBig5 = "PELCO-D,Brastok Pelco-D\xA8\xF3\xC4\xB3(2400bps)";
const std::string kTraditionalUtf8 = "PELCO-D,Brastok Pelco-D\xE5\x8D\x94\xE8\xAD\xB0(2400bps)";

// The module reads the message locale from the environment; every test sets it from scratch and
// leaves the environment as it found it.
class Description : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (size_t i = 0; i < 3; ++i) {
      const char* value = getenv(kNames[i]);
      if (value != nullptr) saved_[i] = std::string(value);
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < 3; ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // Null leaves the variable unset.
  void setLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* values[] = {lcAll, lcMessages, lang};
    for (size_t i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  std::optional<std::string> saved_[3];
};

TEST_F(Description, GetDrvInfoWithNullArgumentsTouchesNothing) {
  EXPECT_EQ(GetDrvInfo(nullptr, nullptr, nullptr), 1);
  int32_t info1 = -1;
  int32_t info2 = -1;
  EXPECT_EQ(GetDrvInfo(nullptr, &info1, nullptr), 1);
  EXPECT_EQ(info1, 0);
  EXPECT_EQ(GetDrvInfo(nullptr, nullptr, &info2), 1);
  EXPECT_EQ(info2, 0);
}

TEST_F(Description, GetDrvInfoDescribesTheModuleInTheUsersLanguage) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const std::string* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, &kEnglish},
      {nullptr, nullptr, "C", &kEnglish},
      {nullptr, nullptr, "POSIX", &kEnglish},
      {nullptr, nullptr, "en_US.UTF-8", &kEnglish},
      {nullptr, nullptr, "de_DE.ISO-8859-1", &kEnglish},
      {nullptr, nullptr, "zh_CN.GB18030", &kSimplifiedGb},
      {nullptr, nullptr, "zh_CN.gb18030", &kSimplifiedGb},
      {nullptr, nullptr, "zh_CN", &kSimplifiedGb},
      {nullptr, nullptr, "zh_CN.GB2312", &kSimplifiedGb},
      {nullptr, nullptr, "zh_SG", &kSimplifiedGb},
      {nullptr, nullptr, "zh_CN.UTF-8", &kSimplifiedUtf8},
      {nullptr, nullptr, "zh_CN.utf8", &kSimplifiedUtf8},
      {nullptr, nullptr, "zh_TW.BIG5", &kTraditionalBig5},
      {nullptr, nullptr, "zh_TW", &kTraditionalBig5},
      {nullptr, nullptr, "zh_TW.UTF-8", &kTraditionalUtf8},
      {nullptr, nullptr, "zh_HK", &kTraditionalBig5},  // BIG5-HKSCS: the same bytes here
      {nullptr, nullptr, "zh_HK.UTF-8", &kTraditionalUtf8},
      // A character set that cannot carry the text, or one that does not exist.
      {nullptr, nullptr, "zh_CN.ISO-8859-1", &kEnglish},
      {nullptr, nullptr, "zh_TW.GB2312", &kEnglish},
      {nullptr, nullptr, "zh_TW.NO-SUCH-CODESET", &kEnglish},
      // Which variable decides.
      {"en_US.UTF-8", nullptr, "zh_CN.UTF-8", &kEnglish},
      {"zh_TW.BIG5", "en_US.UTF-8", "zh_CN.UTF-8", &kTraditionalBig5},
      {nullptr, "zh_CN.GB18030", "en_US.UTF-8", &kSimplifiedGb},
      {nullptr, "en_US.UTF-8", "zh_CN.GB18030", &kEnglish},
      {"", "", "zh_TW.BIG5", &kTraditionalBig5},  // empty counts as unset
  };
  for (const Case& c : cases) {
    setLocale(c.lcAll, c.lcMessages, c.lang);
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") +
                 " LC_MESSAGES=" + (c.lcMessages ? c.lcMessages : "(unset)") +
                 " LANG=" + (c.lang ? c.lang : "(unset)"));
    char text[200];
    memset(text, 0xAA, sizeof text);
    int32_t info1 = -1;
    int32_t info2 = -1;
    EXPECT_EQ(GetDrvInfo(text, &info1, &info2), 1);
    EXPECT_EQ(info1, 0);
    EXPECT_EQ(info2, 0);
    ASSERT_NE(memchr(text, '\0', 128), nullptr) << "not terminated within 128 bytes";
    EXPECT_EQ(hex(std::string(text)), hex(*c.expected));
    // The host's buffer is 128 bytes; nothing beyond it is written.
    for (size_t i = 128; i < sizeof text; ++i)
      ASSERT_EQ(static_cast<unsigned char>(text[i]), 0xAA) << i;
  }
}

// A short buffer takes whole characters only, and always a terminator.
TEST_F(Description, ShortBuffersNeverCutACharacter) {
  struct Case {
    const char* lang;
    const std::string* text;
    size_t chineseCharBytes;  // 0: plain ASCII
  };
  const Case cases[] = {
      {"en_US.UTF-8", &kEnglish, 0},
      {"zh_CN.UTF-8", &kSimplifiedUtf8, 3},
      {"zh_CN.GB18030", &kSimplifiedGb, 2},
      {"zh_TW.BIG5", &kTraditionalBig5, 2},
  };
  constexpr size_t kHead = 23;  // "PELCO-D,Brastok Pelco-D"
  for (const Case& c : cases) {
    setLocale(nullptr, nullptr, c.lang);
    // Where the text may be cut.
    std::vector<size_t> cuts;
    for (size_t i = 0; i <= c.text->size(); ++i) {
      const bool insideChinese = c.chineseCharBytes != 0 && i > kHead &&
                                 i < kHead + 2 * c.chineseCharBytes &&
                                 (i - kHead) % c.chineseCharBytes != 0;
      if (!insideChinese) cuts.push_back(i);
    }
    for (int size = 1; size <= static_cast<int>(c.text->size()) + 3; ++size) {
      SCOPED_TRACE(std::string(c.lang) + ", buffer of " + std::to_string(size));
      char buffer[64];
      memset(buffer, 0xAA, sizeof buffer);
      platform::loadDescription(module_texts::kDescription, buffer, size);
      size_t expectedLength = 0;
      for (size_t cut : cuts) {
        if (cut <= static_cast<size_t>(size) - 1) expectedLength = cut;
      }
      const void* nul = memchr(buffer, '\0', static_cast<size_t>(size));
      ASSERT_NE(nul, nullptr) << "no terminator within the buffer";
      EXPECT_EQ(hex(std::string(buffer)), hex(c.text->substr(0, expectedLength)));
      for (size_t i = static_cast<size_t>(size); i < sizeof buffer; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0xAA)
            << "written beyond the buffer at " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The factory and the object

TEST_F(Factory, StoresAndReturnsTheObject) {
  PtzDrv* out = reinterpret_cast<PtzDrv*>(0x1);
  PtzDrv* drv = FactroyCXDrv(&out, 77, transport.sendFn(), 0xFFFFFFFF);
  ASSERT_NE(drv, nullptr);
  Driver owner(drv);
  EXPECT_EQ(out, drv);
  EXPECT_EQ(testing_support::impl(owner)->deviceId, 77u);
  EXPECT_EQ(testing_support::impl(owner)->send, transport.sendFn());
  EXPECT_EQ(testing_support::impl(owner)->lastCommand.load(), PTZ_STOP);
  EXPECT_EQ(testing_support::impl(owner)->link.load(), 0u);
  EXPECT_EQ(testing_support::impl(owner)->tourList, nullptr);
  EXPECT_EQ(testing_support::impl(owner)->tourCount, 0);
  EXPECT_EQ(testing_support::impl(owner)->tourStopEvent, nullptr);

  // Without a place to store it the object is still made and returned.
  PtzDrv* second = FactroyCXDrv(nullptr, 77, transport.sendFn(), 0);
  ASSERT_NE(second, nullptr);
  Driver secondOwner(second);
  EXPECT_NE(second, drv);
  transport.attach(second);
  secondOwner->SetLink(4, 2, 0);
  ASSERT_EQ(secondOwner->Control(PTZ_LEFT, nullptr, 0), PTZ_OK);
  ASSERT_EQ(transport.count(), 1u);
  EXPECT_EQ(transport.frames()[0].drv, second);
  EXPECT_EQ(hex(transport.frames()[0].bytes), "FF 02 00 04 31 31 68");
}

// A host that hands the factory no transport gets an object that refuses every command (nothing
// can be sent, so nothing is stored or started either) instead of one that crashes at the first.
TEST_F(Factory, WithoutATransportEveryCommandIsRefusedAndTheRestWorks) {
  PtzDrv* drv = FactroyCXDrv(nullptr, 78, nullptr, 0);
  ASSERT_NE(drv, nullptr);
  Driver owner(drv);
  EXPECT_EQ(drv->SetLink(1, 2, 0), 0);
  EXPECT_EQ(drv->Spare3(0, 0, 0), 1);
  EXPECT_EQ(drv->Spare4(0, 0), 0);
  uint8_t param[PTZ_TOUR_REQUEST_SIZE(1)] = {1, 3, 50, 50, 0};
  for (int32_t code = -1; code <= 170; ++code) {
    EXPECT_EQ(drv->Control(code, param, 0), PTZ_UNSUPPORTED) << code;
  }
  EXPECT_EQ(testing_support::impl(owner)->lastCommand.load(), PTZ_STOP);
  EXPECT_EQ(testing_support::impl(owner)->speed.load(), pelcod::kDefaultSpeed);
  EXPECT_EQ(testing_support::impl(owner)->tourThread, nullptr);
  EXPECT_EQ(testing_support::impl(owner)->tourList, nullptr);
  struct stat info;
  EXPECT_NE(stat("ini/PTZ.ini", &info), 0) << "a refused speed change was stored";
  EXPECT_NE(drv->GetParamPtr(PTZ_PARAM_SPEED, 0), nullptr);
}

TEST_F(ObjectLife, ParameterPointers) {
  Driver drv = make(1);
  EXPECT_EQ(drv->GetParamPtr(PTZ_PARAM_SPEED, 0),
            static_cast<void*>(&testing_support::impl(drv)->speed));
  void* thread = drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0);
  ASSERT_EQ(thread, static_cast<void*>(&testing_support::impl(drv)->tourThread));
  EXPECT_EQ(*static_cast<void**>(thread), nullptr);
  for (int32_t which : {0, 3, 4, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(drv->GetParamPtr(which, 0), nullptr) << which;
    EXPECT_EQ(drv->GetParamPtr(which, 0xFFFFFFFF), nullptr) << which;
  }
  // The same pointers every time, whatever the reserved argument.
  EXPECT_EQ(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 12345), thread);
  EXPECT_EQ(transport.count(), 0u);
}

// A tour whose one stop has dwell 0 sends go-to-preset frames back to back until stopped.
void startEndlessTour(PtzDrv* drv, testing_support::RecordingTransport& transport) {
  uint8_t request[PTZ_TOUR_REQUEST_SIZE(1)] = {1, 3, 50, 50, 0};
  ASSERT_EQ(drv->Control(PTZ_START_TOUR, request, 0), PTZ_OK);
  ASSERT_TRUE(transport.waitForCount(3)) << "the tour sent nothing";
  ASSERT_NE(*static_cast<void**>(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0)), nullptr);
}

TEST_F(ObjectLife, DestructorSlotWithBit0FreesLikeRelease) {
  for (unsigned flags : {1u, 3u, 0xFFFFFFFFu}) {
    PtzDrv* drv = transport.create(60);
    ASSERT_NE(drv, nullptr);
    startEndlessTour(drv, transport);
    auto* impl = static_cast<pelcod::PelcoDDrv*>(drv);
    // Returns the object's address; the memory itself is gone (a leak or a late frame into
    // freed memory shows under the address sanitizer).
    EXPECT_EQ(impl->ScalarDeletingDestructor(flags), static_cast<PtzDrv*>(impl));
    transport.detach(drv);
    transport.clear();
  }
}

TEST_F(ObjectLife, DestructorSlotWithBit0ClearDestroysButKeepsTheMemory) {
  PtzDrv* drv = transport.create(61);
  ASSERT_NE(drv, nullptr);
  startEndlessTour(drv, transport);
  auto* impl = static_cast<pelcod::PelcoDDrv*>(drv);
  EXPECT_EQ(impl->ScalarDeletingDestructor(0), static_cast<PtzDrv*>(impl));
  // The tour ended with the object: nothing arrives any more, and the memory is still the
  // caller's to free (freeing it twice, or not at all, shows under the address sanitizer).
  const size_t sent = transport.count();
  transport.detach(drv);
  ::operator delete(static_cast<void*>(impl));
  EXPECT_EQ(transport.count(), sent);
}

}  // namespace
