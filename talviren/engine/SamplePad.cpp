#include "SamplePad.h"

void SamplePad::requestRestart() noexcept
{
    restartPending.store (true, std::memory_order_release);
}

void SamplePad::requestStop() noexcept
{
    restartPending.store (false, std::memory_order_release);
    playing.store (false, std::memory_order_release);
}
