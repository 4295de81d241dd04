// The node-file record (node_file_opts.h) as JSON text and back: the form in which
// a task keeps it on the node (saved_record.h).
//
//   Result<std::string> text = NodeRecordToJson(opts);
//   Result<WriteNodeFilesOpts> back = NodeRecordFromJson(*text);
//
// Every field of WriteNodeFilesOpts but TemplatesDir is a member under its own
// name, of its own JSON type; the CA, which is bytes, is base64 text;
// NodegroupType is its number. Records of earlier versions hold a TemplatesDir
// member too, which the reader ignores, as it ignores every member it does not know.
#pragma once

#include <string>
#include <string_view>

#include "nodefiles/node_file_opts.h"
#include "util/result.h"

namespace vq::nodefiles {

// An indented JSON object ending in a line break; TemplatesDir is left out. Fails ("cannot encode
// node record: ...") when a text field is not UTF-8, which JSON cannot carry.
Result<std::string> NodeRecordToJson(const WriteNodeFilesOpts& opts);

// The record of a JSON object that holds every field. Fails with the first
// problem: "not a JSON object", "field Region is missing", "field Region is not a
// string", "field RootCACert: invalid base64 text". NodegroupType takes any 32-bit
// number, named by the enumeration or not, since protobuf enums are open.
Result<WriteNodeFilesOpts> NodeRecordFromJson(std::string_view text);

}  // namespace vq::nodefiles
