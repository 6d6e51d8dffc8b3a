// The config file's [[account]] tables: what an account of the clients file
// may do beyond logging in, checked key by key as the file is read. Whether
// the account and its mountpoints exist is for the caster to say, which
// reads the clients and sources files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/settings/config_file.h"
#include "app/settings/config_toml.h"
#include "caster/caster_settings.h"

namespace corvanel {

constexpr std::string_view kAccountTableKey = "account";

// Adds each table of node (the value of the file's "account" key) to
// accounts, or one to problems for each thing wrong with it.
void readAccountTables(const toml::node& node, std::vector<AccountSettings>& accounts,
                       std::vector<FileProblem>& problems);

// The tables as the file writes them; empty without tables.
std::string accountTablesText(const std::vector<AccountSettings>& accounts);

}  // namespace corvanel
