// The user images whose behaviour is the core's and not the chip's, run on
// QEMU's mps2-an386, a second opinion beside the simulator. They touch no
// device of the EFR32, only the core and its System Control Space.
#include <gtest/gtest.h>

#include "checks.hpp"
#include "qemu_run.hpp"

namespace {

using namespace user_image;

std::string user_image_path(const char* name) { return std::string(USER_IMAGES_DIR) + "/" + name + ".elf"; }

TEST(Qemu, TwoTasksOnPspSwitchByPendSV) { user_checks::expect_tasks(qemu::run<TasksResult>(user_image_path("tasks"))); }

// UNALIGN_TRP is caught here too, by the plain ldr this image uses.
TEST(Qemu, EachFaultIsCaughtRecordedClearedAndSteppedOver)
{
    user_checks::expect_faults(qemu::run<FaultsResult>(user_image_path("faults")));
}

TEST(Qemu, FpRegistersSurviveAnExceptionThatUsesTheFpuWithLazyStacking)
{
    user_checks::expect_fpu(qemu::run<FpuResult>(user_image_path("fpu")));
}

TEST(Qemu, AVectorTableInRamTakesHandlersReplacedAtRunTime)
{
    user_checks::expect_vtor(qemu::run<VtorResult>(user_image_path("vtor")));
}

TEST(Qemu, SysResetReqKeepsNoinitRam) { user_checks::expect_reset(qemu::run<ResetResult>(user_image_path("reset"))); }

}  // namespace
