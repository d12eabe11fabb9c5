#pragma once
namespace port::sys
{
// Hardware threads available to the process, or the test override when set (> 0).
int cpuCount();
void setCpuCountOverrideForTest(int count); // 0 clears
} // namespace port::sys
