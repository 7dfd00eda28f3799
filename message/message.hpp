// Message packing: from message text to the 77-bit payload.
//
// encode_message_text is the entry point; the packers and the text layer
// beneath it are public so that each can be used and tested on its own.
#pragma once

#include "message/call_field.hpp"
#include "message/dispatch.hpp"
#include "message/free_text.hpp"
#include "message/nonstandard.hpp"
#include "message/payload.hpp"
#include "message/standard.hpp"
#include "message/text.hpp"
#include "message/unpack.hpp"
