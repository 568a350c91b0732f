#include "tests/emulator/vtemu_config.h"

#include <cctype>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vtemu {
namespace {

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool to_u64(const std::string& v, uint64_t& out)
{
    if (v.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long x = std::strtoull(v.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v[0] == '-')
        return false;
    out = x;
    return true;
}

bool to_i64(const std::string& v, int64_t& out)
{
    if (v.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(v.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    out = x;
    return true;
}

std::vector<std::string> split_list(const std::string& v)
{
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!trim(item).empty())
            out.push_back(trim(item));
    return out;
}

template <typename T>
bool u64_set(const std::string& v, std::set<T>& out)
{
    out.clear();
    for (const auto& s : split_list(v)) {
        uint64_t x;
        if (!to_u64(s, x))
            return false;
        out.insert(static_cast<T>(x));
    }
    return true;
}

bool to_bool(const std::string& v, bool& out)
{
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        out = true;
    else if (v == "0" || v == "no" || v == "false" || v == "off")
        out = false;
    else
        return false;
    return true;
}

bool hex_bytes(const std::string& hex, std::vector<uint8_t>& out)
{
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Reads at most `limit` bytes of a small file; false when it is missing or larger.
bool small_file(const std::string& path, size_t limit, std::vector<uint8_t>& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[512];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (out.size() + n > limit) {
            ok = false;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    std::fclose(f);
    return ok;
}

const struct {
    const char* name;
    kind k;
} kinds[] = {
    {"sdi-out", kind::sdi_out}, {"sdi-out-vbi", kind::sdi_out_vbi}, {"sdi-out-mplane", kind::sdi_out_mplane},
    {"sdi-in", kind::sdi_in},   {"sdi-in-vbi", kind::sdi_in_vbi},   {"sdi-in-mplane", kind::sdi_in_mplane},
    {"asi-in", kind::asi_in},   {"asi-out", kind::asi_out},
};

}  // namespace

const char* kind_name(kind k)
{
    for (const auto& e : kinds)
        if (e.k == k)
            return e.name;
    return "?";
}

int errno_of(const std::string& name)
{
    static const struct {
        const char* n;
        int e;
    } names[] = {{"ENOLINK", ENOLINK}, {"ENODATA", ENODATA}, {"ENOLCK", ENOLCK},      {"ERANGE", ERANGE},
                 {"EIO", EIO},         {"EINVAL", EINVAL},   {"EBUSY", EBUSY},        {"ENOMEM", ENOMEM},
                 {"EAGAIN", EAGAIN},   {"ENOTTY", ENOTTY},   {"EPERM", EPERM},        {"EACCES", EACCES},
                 {"ENODEV", ENODEV},   {"EINTR", EINTR},     {"ETIMEDOUT", ETIMEDOUT}};
    for (const auto& n : names)
        if (name == n.n)
            return n.e;
    return 0;
}

bool apply_key(node_config& n, const std::string& key, const std::string& value, std::string& error)
{
    uint64_t u = 0;
    int64_t i = 0;
    bool ok = true;
    auto mode_ok = [](int64_t m) { return m >= 0 && m < 20; };
    if (key == "kind") {
        ok = false;
        for (const auto& e : kinds)
            if (value == e.name) {
                n.type = e.k;
                ok = true;
            }
    } else if (key == "mode") {
        ok = to_i64(value, i) && mode_ok(i);
        if (ok)
            n.mode = static_cast<int>(i);
    } else if (key == "timings") {
        n.timings.clear();
        if (value == "all") {
            for (int m = 0; m < 20; ++m)
                n.timings.push_back(m);
        } else if (value != "none") {
            for (const auto& s : split_list(value)) {
                if (!to_i64(s, i) || !mode_ok(i))
                    ok = false;
                else
                    n.timings.push_back(static_cast<int>(i));
            }
        }
    } else if (key == "signal") {
        if (to_i64(value, i) && mode_ok(i)) {
            n.signal_mode = static_cast<int>(i);
            n.signal_errno = 0;
        } else if (value == "ok") {
            n.signal_mode = -2;
            n.signal_errno = 0;
        } else {
            n.signal_errno = errno_of(value);
            ok = n.signal_errno != 0;
        }
    } else if (key == "video") {
        n.video = value;
    } else if (key == "clock") {
        n.clock = value;
    } else if (key == "sequence_base") {
        ok = to_i64(value, i) && i >= 0;
        n.sequence_base = i;
    } else if (key == "max_buffers") {
        ok = to_u64(value, u) && u > 0 && u <= 256;
        n.max_buffers = static_cast<uint32_t>(u);
    } else if (key == "row_padding") {
        ok = to_u64(value, u) && u <= 65536;
        n.row_padding = static_cast<uint32_t>(u);
    } else if (key == "genlock_state") {
        ok = to_i64(value, i);
        n.genlock_state = static_cast<int32_t>(i);
    } else if (key == "genlock_source") {
        ok = to_i64(value, i);
        n.genlock_source = static_cast<int32_t>(i);
    } else if (key == "audio_format") {
        ok = to_i64(value, i) && i >= 0 && i <= 6;
        n.audio_format = static_cast<int32_t>(i);
    } else if (key == "audio_channels") {
        ok = to_u64(value, u) && (u == 0 || u == 4 || u == 8 || u == 16);
        n.audio_channels = static_cast<int>(u);
    } else if (key == "timecode") {
        n.timecode_set = true;
        n.timecode_anc = value == "anc" || value == "both";
        n.timecode_flag = value == "flag" || value == "both";
        ok = n.timecode_anc || n.timecode_flag || value == "none";
    } else if (key == "timecode_dbb1") {
        ok = to_u64(value, u) && u < 256;
        n.timecode_dbb1 = static_cast<uint8_t>(u);
    } else if (key == "timecode_v4l2_type") {
        ok = to_u64(value, u) && u < 256;
        n.timecode_v4l2_type = static_cast<int>(u);
    } else if (key == "ts_file") {
        n.ts_file = value;
    } else if (key == "ts_bitrate") {
        ok = to_u64(value, u) && u > 0 && u <= 270000000;
        n.ts_bitrate = u;
    } else if (key == "buffer_size") {
        ok = to_u64(value, u) && u > 0 && u <= (64u << 20);
        n.buffer_size = static_cast<uint32_t>(u);
    } else if (key == "mplane") {
        ok = to_bool(value, n.mplane);
    } else if (key == "record") {
        n.record = value;
    } else if (key == "record_picture") {
        n.record_picture = value == "full";
        ok = value == "full" || value == "none";
    } else if (key == "record_input") {
        ok = to_bool(value, n.record_input);
    } else if (key == "hw_clock_base") {
        ok = to_u64(value, u) && u <= 0xFFFFFFFFull;
        n.hw_clock_base = static_cast<uint32_t>(u);
    } else if (key == "rx_timestamp_valid") {
        ok = to_bool(value, n.rx_timestamp_valid);
    } else if (key == "vanc") {
        // vanc = <row>, <did>, <sdid>, <hex bytes>   (repeatable; "none" clears)
        if (value == "none") {
            n.vanc.clear();
        } else {
            const auto f = split_list(value);
            uint64_t row = 0, did = 0, sdid = 0;
            ok = f.size() == 4 && to_u64(f[0], row) && row < 1024 && to_u64(f[1], did) && did < 256 &&
                 to_u64(f[2], sdid) && sdid < 256 && f[3].size() % 2 == 0 && f[3].size() / 2 <= 255;
            vanc_packet p;
            p.row = static_cast<uint32_t>(row);
            p.did = static_cast<uint8_t>(did);
            p.sdid = static_cast<uint8_t>(sdid);
            for (size_t i = 0; ok && i < f[3].size(); i += 2) {
                const std::string byte = f[3].substr(i, 2);
                char* end = nullptr;
                const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
                ok = end && *end == '\0' && std::isxdigit(static_cast<unsigned char>(byte[0])) != 0;
                p.data.push_back(static_cast<uint8_t>(b));
            }
            if (ok)
                n.vanc.push_back(p);
        }
    } else if (key == "vanc_file") {
        // vanc_file = <field 1|2>, <row>, <did>, <sdid>, <file of user data bytes>
        const auto f = split_list(value);
        uint64_t field = 0, row = 0, did = 0, sdid = 0;
        vanc_packet p;
        ok = f.size() == 5 && to_u64(f[0], field) && (field == 1 || field == 2) && to_u64(f[1], row) && row < 1024 &&
             to_u64(f[2], did) && did < 256 && to_u64(f[3], sdid) && sdid < 256 && small_file(f[4], 255, p.data);
        if (ok) {
            p.field = static_cast<int>(field - 1);
            p.row = static_cast<uint32_t>(row);
            p.did = static_cast<uint8_t>(did);
            p.sdid = static_cast<uint8_t>(sdid);
            n.vanc.push_back(p);
        }
    } else if (key == "teletext") {
        // teletext = <line>, <42 bytes in hex>   (repeatable; "none" clears)
        if (value == "none") {
            n.teletext.clear();
        } else {
            const auto f = split_list(value);
            std::vector<uint8_t> bytes;
            ok = f.size() == 2 && to_u64(f[0], u) && ((u >= 6 && u <= 23) || (u >= 318 && u <= 336)) &&
                 hex_bytes(f[1], bytes) && bytes.size() == 42;
            if (ok) {
                teletext_line t;
                t.line = static_cast<uint32_t>(u);
                std::memcpy(t.data, bytes.data(), 42);
                n.teletext.push_back(t);
            }
        }
    } else if (key == "field_order") {
        ok = value == "strict" || value == "loose";
        n.field_strict = value == "strict";
    } else if (key == "loop") {
        n.loop = value;
    } else if (key == "ts_packet_size") {
        ok = to_u64(value, u) && (u == 188 || u == 204);
        n.ts_packet_size = static_cast<uint32_t>(u);
        n.ts_bytes = n.ts_bytes || u == 204;
    } else if (key == "ts_offset") {
        ok = to_u64(value, u) && u < 65536;
        n.ts_offset = static_cast<uint32_t>(u);
        n.ts_bytes = true;
    } else if (key == "ts_garbage") {
        // ts_garbage = <bytes>[, <every n packets>]
        const auto f = split_list(value);
        uint64_t every = 1;
        ok = (f.size() == 1 || f.size() == 2) && to_u64(f[0], u) && u < 4096 &&
             (f.size() == 1 || (to_u64(f[1], every) && every > 0 && every < 65536));
        n.ts_garbage = static_cast<uint32_t>(u);
        n.ts_garbage_every = static_cast<uint32_t>(every);
        n.ts_bytes = true;
    } else if (key == "ts_align") {
        ok = value == "packet" || value == "byte";
        n.ts_bytes = value == "byte";
    } else if (key == "stalled") {
        ok = to_bool(value, n.stalled);
    } else if (key == "at") {
        // at = <slot> | <n>ms, <key> = <value>
        const auto comma = value.find(',');
        const auto eq = value.find('=', comma == std::string::npos ? 0 : comma);
        ok = comma != std::string::npos && eq != std::string::npos;
        schedule_entry s;
        if (ok) {
            std::string when = trim(value.substr(0, comma));
            s.by_time = when.size() > 2 && when.compare(when.size() - 2, 2, "ms") == 0;
            if (s.by_time)
                when = trim(when.substr(0, when.size() - 2));
            s.key = trim(value.substr(comma + 1, eq - comma - 1));
            s.value = trim(value.substr(eq + 1));
            ok = to_u64(when, s.when) && (s.by_time || s.when > 0) && s.key != "at" && s.key != "kind";
        }
        if (ok) {
            // The change must be one the node accepts.
            node_config trial = n;
            std::string e;
            ok = apply_key(trial, s.key, s.value, e);
        }
        if (ok)
            n.schedule.push_back(s);
    } else if (key == "refuse_controls") {
        n.refuse_all_controls = value == "all";
        n.refuse_controls.clear();
        if (!n.refuse_all_controls && value != "none")
            ok = u64_set(value, n.refuse_controls);
    } else if (key == "fail_mmap") {
        n.fail_mmap_all = value == "all";
        n.fail_mmap.clear();
        if (!n.fail_mmap_all && value != "none")
            ok = u64_set(value, n.fail_mmap);
    } else if (key == "grant_buffers") {
        ok = to_u64(value, u) && u <= 256;
        n.grant_buffers = static_cast<uint32_t>(u);
    } else if (key == "error_every") {
        ok = to_u64(value, n.error_every);
    } else if (key == "error_at") {
        ok = u64_set(value, n.error_at);
    } else if (key == "drop_every") {
        ok = to_u64(value, n.drop_every);
    } else if (key == "drop_at") {
        ok = u64_set(value, n.drop_at);
    } else if (key == "output_timestamp") {
        ok = value == "slot" || value == "copy" || value == "zero";
        n.output_timestamp = value == "copy"   ? node_config::out_stamp::copy
                             : value == "zero" ? node_config::out_stamp::zero
                                               : node_config::out_stamp::slot;
    } else if (key == "stall_after") {
        ok = to_u64(value, n.stall_after);
    } else if (key == "stall_for") {
        ok = to_u64(value, n.stall_for);
    } else if (key == "fail_ioctl") {
        n.fail_ioctl.clear();
        for (const auto& s : split_list(value)) {
            const auto colon = s.find(':');
            const std::string name = s.substr(0, colon);
            int e = EIO;
            if (colon != std::string::npos)
                e = errno_of(s.substr(colon + 1));
            if (e == 0 || name.rfind("VIDIOC_", 0) != 0)
                ok = false;
            else
                n.fail_ioctl[name] = e;
        }
    } else {
        error = "unknown key '" + key + "'";
        return false;
    }
    if (!ok)
        error = "bad value '" + value + "' for '" + key + "'";
    return ok;
}

bool apply_board_key(config& cfg, const std::string& key, const std::string& value, std::string& error)
{
    if (key == "log") {
        cfg.log = value;
        return true;
    }
    if (key == "drift_ppm") {
        int64_t i = 0;
        if (to_i64(value, i) && i > -100000 && i < 100000) {
            cfg.drift_ppm = i;
            return true;
        }
        error = "bad value '" + value + "' for '" + key + "'";
        return false;
    }
    if (key == "slowdown") {
        int64_t i = 0;
        if (to_i64(value, i) && i >= 1 && i <= 1000) {
            cfg.slowdown = i;
            return true;
        }
        error = "bad value '" + value + "' for '" + key + "'";
        return false;
    }
    error = "'" + key + "' outside a node";
    return false;
}

bool parse_config(const std::string& text, config& out, std::string& error)
{
    out = config();
    std::stringstream ss(text);
    std::string line;
    int number = 0;
    node_config* node = nullptr;
    while (std::getline(ss, line)) {
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.compare(0, 6, "[node ") != 0) {
                error = "line " + std::to_string(number) + ": expected [node <path>]";
                return false;
            }
            node_config n;
            n.path = trim(line.substr(6, line.size() - 7));
            for (int m = 0; m < 20; ++m)
                n.timings.push_back(m);
            if (n.path.empty() || n.path[0] != '/') {
                error = "line " + std::to_string(number) + ": node path must be absolute";
                return false;
            }
            out.nodes.push_back(n);
            node = &out.nodes.back();
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(number) + ": expected key = value";
            return false;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (!node) {
            std::string e;
            if (apply_board_key(out, key, value, e))
                continue;
            error = "line " + std::to_string(number) + ": " + e;
            return false;
        }
        std::string e;
        if (!apply_key(*node, key, value, e)) {
            error = "line " + std::to_string(number) + ": " + e;
            return false;
        }
    }
    for (size_t a = 0; a < out.nodes.size(); ++a)
        for (size_t b = a + 1; b < out.nodes.size(); ++b)
            if (out.nodes[a].path == out.nodes[b].path) {
                error = "node " + out.nodes[a].path + " given twice";
                return false;
            }
    return true;
}

}  // namespace vtemu
