// Message packing: from message text to the 77-bit payload.
//
// encode_message_text is the entry point; the packers and the text layer
// beneath it are public so that each can be used and tested on its own.
#pragma once

#include "call_field.hpp"
#include "changes.hpp"
#include "dispatch.hpp"
#include "free_text.hpp"
#include "layout.hpp"
#include "nonstandard.hpp"
#include "payload.hpp"
#include "standard.hpp"
#include "text.hpp"
#include "unpack.hpp"
