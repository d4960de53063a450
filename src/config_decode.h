// Between the file and the Config: the keys the file names, the QUORVIX_
// environment overlay for exactly those keys, and the conversion of the
// keys that have a value into a Config.
#pragma once

#include <map>
#include <string>

#include "config.h"
#include "config_file.h"

// Overlay variables by name. Only non-empty values count.
using Environment = std::map<std::string, std::string, std::less<>>;

// The QUORVIX_ variables of this process.
Environment OverlayEnvironment();

// The values of the file's keys after the overlay, as nested mappings with
// lower-case keys; keys without a value (null, or hidden by the variable of
// an enclosing group) are left out.
YamlValue MergeSettings(const YamlValue& file, const Environment& env);

// Converts merged settings into a Config. Every failing key is reported, in
// the order of the Config's fields, in one multi-line error.
Result<Config> DecodeConfig(const YamlValue& settings);

// The shortest decimal text that reads back as the same number, never in
// exponent form ("1.5", "1000", "+Inf", "NaN").
std::string FormatFloat(double number);
