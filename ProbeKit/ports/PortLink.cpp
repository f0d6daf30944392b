// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ports/PortLink.h"

#include "ProbeKit/ports/PortPreset.h"

#include <set>

namespace korvel::PortLink {

namespace {

const std::set<std::uint16_t>& httpsLinkPorts() {
    static const std::set<std::uint16_t> ports = [] {
        std::set<std::uint16_t> result = tlsPorts();
        for (std::uint16_t notWeb : {465, 636, 990, 993, 995, 2376, 3269, 5061, 5986, 8883, 8729}) {
            result.erase(notWeb);
        }
        return result;
    }();
    return ports;
}

const std::set<std::uint16_t>& httpLinkPorts() {
    static const std::set<std::uint16_t> ports = [] {
        std::set<std::uint16_t> result = httpPorts();
        result.insert({631, 5601, 7001, 8200});
        return result;
    }();
    return ports;
}

std::optional<std::string_view> plainScheme(std::uint16_t port) {
    switch (port) {
        case 22:
            return "ssh";
        case 445:
            return "smb";
        case 548:
            return "afp";
        case 3389:
            return "rdp";
        case 5900:
            return "vnc";
        default:
            return std::nullopt;
    }
}

// What a URL parser accepts as a host: a bracketed IPv6 literal, or a name or IPv4 address
// without characters that URLs forbid or that would end the host part.
bool isValidHost(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2)) {
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.' && c != '%') return false;
        }
        return true;
    }
    for (char c : host) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
        if (std::string_view("/?#@[]\\<>\"^`{|}:").find(c) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

std::string_view rawValue(Kind kind) {
    switch (kind) {
        case Kind::web:
            return "web";
        case Kind::fileShare:
            return "fileShare";
        case Kind::remoteAccess:
            return "remoteAccess";
    }
    return {};
}

std::optional<std::string> url(std::string_view host, std::uint16_t port,
                               const std::optional<std::string>& banner) {
    std::string hostPart(host);
    if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
        hostPart = "[" + hostPart + "]";
    }
    if (!isValidHost(hostPart)) return std::nullopt;

    auto withPort = [&](std::string_view scheme, std::uint16_t defaultPort) {
        std::string text = std::string(scheme) + "://" + hostPart;
        if (port != defaultPort) text += ":" + std::to_string(port);
        return text + "/";
    };
    if (httpsLinkPorts().contains(port)) return withPort("https", 443);
    if (httpLinkPorts().contains(port) || (banner && banner->starts_with("HTTP/"))) {
        return withPort("http", 80);
    }
    if (auto scheme = plainScheme(port)) return std::string(*scheme) + "://" + hostPart;
    return std::nullopt;
}

std::optional<Kind> kind(std::uint16_t port, const std::optional<std::string>& banner) {
    auto link = url("x", port, banner);
    if (!link) return std::nullopt;
    if (link->starts_with("http")) return Kind::web;
    if (link->starts_with("smb:") || link->starts_with("afp:")) return Kind::fileShare;
    return Kind::remoteAccess;
}

}  // namespace korvel::PortLink
