#pragma once
// The MIME object model: build a Message from header fields and body parts
// and Assemble it, or Parse a stored document or header block.
//
//   Talvex::Mime::Message msg;
//   Talvex::Mime::Headers& h = msg.GetHeaders();
//   h.FieldBody("MIME-Version").SetText("1.0");        // folded, parsed, kept
//   h.From().AddMailbox("J\xC3\xBCrgen", "j", "example.com");
//   h.Subject().SetText(Talvex::Mime::EncodedWord("utf-8", 'q', subject).Assemble());
//   h.ContentType().SetText("multipart/mixed");
//   h.ContentType().CreateBoundary(0);
//   auto part = std::make_unique<Talvex::Mime::BodyPart>();
//   part->GetHeaders().ContentTransferEncoding().SetText("Base64");
//   part->GetHeaders().ContentDisposition().SetText("attachment");
//   part->GetHeaders().ContentDisposition().SetFilename("a.pdf");
//   part->GetBody().SetContent(std::move(bytes), Talvex::Mime::TransferEncoding::kBase64);
//   msg.GetBody().AddBodyPart(std::move(part));
//   msg.Assemble();                                      // msg.AsString() is the document
//
// Parsing: msg.FromString(text); msg.Parse(); then walk GetHeaders().FieldAt(i)
// (Name(), Value().AsString(), IsGarbage()) and GetBody().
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
