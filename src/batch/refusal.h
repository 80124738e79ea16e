#pragma once

#include "runtime/refusal.h"

namespace batch {

using runtime::Refusal;

}  // namespace batch
