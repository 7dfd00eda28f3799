// Waveform synthesis: the modes, the GFSK renderer, the frequency of tone 0
// and the 16-bit PCM that skedtone writes.
#pragma once

#include "frequency.hpp"
#include "gfsk.hpp"
#include "transmission.hpp"
#include "pcm.hpp"
