// Message packing: from message text to the 77-bit payload.
//
// encode_message_text is the entry point; the packers beneath it are public
// so that each can be used on its own. The text layer they share is not.
#pragma once

#include "call_field.hpp"
#include "changes.hpp"
#include "dispatch.hpp"
#include "free_text.hpp"
#include "layout.hpp"
#include "nonstandard.hpp"
#include "payload.hpp"
#include "standard.hpp"
#include "unpack.hpp"
