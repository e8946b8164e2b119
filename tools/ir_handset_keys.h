/* SPDX-License-Identifier: GPL-2.0-or-later */
// The keys of the bundled handset definitions with the scancode each
// stands for, for the test and the benchmark that hold kel's protocols
// against LIRC: the handsets written for each protocol
// (tests/data/ir-protocols, the scancode in the comment behind each key)
// and a corpus of lircd.conf files (its scancodes.txt, where it has one).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kel_tool {

struct HandsetKey {
    std::filesystem::path file;
    std::string key;
    std::string scancode;  // "none": no protocol kel decodes; "": not known
};

inline std::vector<std::filesystem::path> handset_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().ends_with(".lircd.conf")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The keys of the handsets written for each protocol.
inline std::vector<HandsetKey> written_handset_keys(const std::filesystem::path& dir) {
    const std::regex line(R"(^\s*(?:name\s+)?(KEY_\d+)\b.*#\s*(\S+:0x[0-9a-f]+))");
    std::vector<HandsetKey> keys;
    for (const auto& f : handset_files(dir)) {
        std::ifstream in(f);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_search(l, m, line)) keys.push_back({f, m[1], m[2]});
        }
    }
    return keys;
}

// The key names of a lircd.conf file's first remote (irsimsend reaches only that one).
inline std::vector<std::string> handset_key_names(const std::filesystem::path& path) {
    std::vector<std::string> keys;
    std::ifstream in(path);
    enum { None, Codes, Raw } section = None;
    for (std::string line; std::getline(in, line);) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first)) continue;
        words >> second;
        if (first == "begin" && second == "codes") section = Codes;
        else if (first == "begin" && second == "raw_codes") section = Raw;
        else if (first == "end" && (second == "codes" || second == "raw_codes")) section = None;
        else if (first == "end" && second == "remote") break;
        else if (section == Codes) keys.push_back(first);
        else if (section == Raw && first == "name" && !second.empty()) keys.push_back(second);
    }
    return keys;
}

// Every key of every file of a corpus, with the scancode its scancodes.txt
// ("FILE KEY SCANCODE" lines) gives.
inline std::vector<HandsetKey> corpus_keys(const std::filesystem::path& dir) {
    std::map<std::string, std::string> known;
    std::ifstream in(dir / "scancodes.txt");
    for (std::string l; std::getline(in, l);) {
        std::istringstream w(l);
        std::string file, key, code;
        if (!l.starts_with("#") && w >> file >> key >> code) known[file + " " + key] = code;
    }
    std::vector<HandsetKey> keys;
    for (const auto& f : handset_files(dir))
        for (const std::string& k : handset_key_names(f)) {
            const auto at = known.find(f.filename().string() + " " + k);
            keys.push_back({f, k, at == known.end() ? "" : at->second});
        }
    return keys;
}

}  // namespace kel_tool
