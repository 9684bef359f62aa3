#pragma once
// The MIME object model: build a Message from header fields and body parts
// and Assemble it, or Parse a stored document or header block.
#include "mime/address.h"
#include "mime/base64.h"
#include "mime/body.h"
#include "mime/date_time.h"
#include "mime/encoded_word.h"
#include "mime/entity.h"
#include "mime/headers.h"
#include "mime/media_type.h"
#include "mime/msg_id.h"
#include "mime/quoted_printable.h"
