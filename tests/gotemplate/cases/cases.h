// Template cases in the JSON format of the reference oracle
// (tools/template-oracle/README.md): reading a case file, rebuilding the typed
// root value as an engine Value, and rendering a case the way the daemon renders
// a node file. The engine's corpus runner reads its cases with it, and so does
// the oracle's driver.
//
//   std::vector<template_cases::Case> cases;
//   if (auto err = template_cases::ReadCases(path, cases)) { ... *err ... }
//   template_cases::Outcome got = template_cases::Render(cases[0]);
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/value.h"

namespace template_cases {

struct Case {
  std::string name;
  std::string group;
  // The template's file name, which is the root template's name.
  std::string file;
  std::string text;
  gotemplate::Value data;
  // The recorded result, when the file carries one.
  bool has_result = false;
  bool want_error = false;
  std::string want;
  std::string want_phase;    // "parse" or "exec"
  std::string want_message;  // Go's error text; empty when the file has none
};

struct Outcome {
  bool failed = false;
  std::string output;
  std::string phase;  // "parse" or "exec"
  std::string message;
};

// Reads a JSON array of cases. Returns the reason when the file cannot be
// read or a case is malformed.
std::optional<std::string> ReadCases(const std::string& path, std::vector<Case>& cases);
std::optional<std::string> ParseCases(std::string_view text, std::vector<Case>& cases);

// The typed encoding: null, bool, integer literal (int64), other number
// (float64), string, array (list of any), object (map of any), and the
// tagged objects {"$record": [[name, v]...]}, {"$strmap": {...}|null},
// {"$strings": [...]|null}, {"$bytes_b64": "..."} and {"$map": {...}}.
std::optional<std::string> DecodeValue(const nlohmann::json& j, gotemplate::Value& out);

// Parses the case's text as one file named c.file and executes its root
// template with c.data, in HTML mode.
Outcome Render(const Case& c);

std::string DecodeBase64(std::string_view in);
std::string EncodeBase64(std::string_view in);
bool IsValidUtf8(std::string_view s);

}  // namespace template_cases
