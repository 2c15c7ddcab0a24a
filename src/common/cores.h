// common/cores.h: how many processors the run may use.
#pragma once

namespace vorpane {

//! The processors this process may run on (its affinity mask, which taskset, cpusets and
//! container limits narrow), at least 1.
int available_cores();

}  // namespace vorpane
