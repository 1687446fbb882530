/*
 * Turns a loosely typed JSON options object into PdfSigningOptions and stops with a SigningError,
 * naming the option, when it meets a value the signer cannot use. The anonymous helpers look up a
 * member and read it as a flag, text or integer. Each helper accepts several JSON kinds and falls
 * back when the member is absent. fromJson checks the filter and sub-filter, reads the flags, and
 * resolves a policy against the built-in table through SignaturePolicy::find. It then validates
 * the page and the appearance block.
 */
#include "PdfSigningOptions.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tokenkit {

namespace {

// Reads two characters at a time as one hexadecimal byte, and an odd trailing character is
// dropped, so "abc" gives one byte.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<unsigned char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Returns null both when the key is absent and when json is not an object, so a caller treats a
// non-object parent as having no members and uses its fallback.
const nlohmann::json* member(const nlohmann::json& json, const char* key) {
    if (!json.is_object())
        return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

// Options come from a JSON object whose members may have been written as text, flag or
// number; read each the way a person would mean it.
bool flagOf(const nlohmann::json& json, const char* key, bool fallback) {
    const nlohmann::json* value = member(json, key);
    if (!value)
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    // Any non-zero integer means set, while a floating-point number falls through to the throw.
    if (value->is_number_integer())
        return value->get<long long>() != 0;
    // Only the exact strings "true" and "1" count as set, so any other string, such as "yes" or
    // "TRUE", reads as false instead of throwing.
    if (value->is_string())
        return value->get<std::string>() == "true" || value->get<std::string>() == "1";
    throw SigningError(std::string("The signing option \"") + key + "\" is not a flag");
}

std::optional<std::string> textOf(const nlohmann::json& json, const char* key) {
    const nlohmann::json* value = member(json, key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    // A number is taken as its JSON text, so 12 becomes "12" and 12.5 becomes "12.5", while
    // booleans, arrays and objects throw.
    if (value->is_number())
        return value->dump();
    throw SigningError(std::string("The signing option \"") + key + "\" is not a text");
}

long long integerOf(const nlohmann::json& json, const char* key, long long fallback) {
    const nlohmann::json* value = member(json, key);
    if (!value)
        return fallback;
    if (value->is_number_integer())
        return value->get<long long>();
    // A string must parse as a base-10 integer to its very end: "42" and " 42" give 42, while ""
    // or "42px" throw.
    if (value->is_string()) {
        const std::string text = value->get<std::string>();
        char* end = nullptr;
        const long long number = std::strtoll(text.c_str(), &end, 10);
        if (!text.empty() && end && *end == '\0')
            return number;
    }
    throw SigningError(std::string("The signing option \"") + key + "\" is not a number");
}

} // namespace

std::optional<SignaturePolicy> SignaturePolicy::find(const std::string& oid,
                                                     const std::string& profile) {
    // The hash is the value that the policy document declares as its own (its last element),
    // which is what validators of this policy compare with; not the hash of the file.
    static const SignaturePolicy known[] = {
        {"2.16.76.1.7.1.11.1.1", "PA_PAdES_AD_RB_v1_1",
         fromHex("44fc5816eb2d705d8c8f022a7f93b3fb49edfae1a7b9149ef6fab833e9bb63f8"),
         "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RB_v1_1.der"},
    };
    for (const SignaturePolicy& policy : known) {
        // An empty identifier or profile acts as a wildcard, but the two are never empty together:
        // profile "PA_PAdES_AD_RB_v1_1" with an empty oid matches through the profile alone, while
        // two empty strings return none.
        const bool oidMatches = oid.empty() || oid == policy.oid;
        const bool profileMatches = profile.empty() || profile == policy.profile;
        if (oidMatches && profileMatches && !(oid.empty() && profile.empty()))
            return policy;
    }
    return std::nullopt;
}

PdfSigningOptions PdfSigningOptions::fromJson(const nlohmann::json& json) {
    PdfSigningOptions options;
    // Filter and sub-filter may be omitted, but if given they must name the one filter and
    // sub-filter the signer writes, or reading stops here before any other option.
    if (const auto filter = textOf(json, "filter"); filter && *filter != "Adobe.PPKLite")
        throw SigningError("The signature filter \"" + *filter + "\" is not supported");
    if (const auto subFilter = textOf(json, "subFilter");
        subFilter && *subFilter != "adbe.pkcs7.detached")
        throw SigningError("The signature sub-filter \"" + *subFilter + "\" is not supported");

    // signingCertificateV2 is read as an integer or a string of digits, and any non-zero value
    // turns it on.
    options.ltvOcsp = flagOf(json, "ltvOcsp", false);
    // Content type and message digest are always signed: CMS requires both whenever signed
    // attributes are present.
    options.signingCertificateV2 = integerOf(json, "signingCertificateV2", 0) != 0;
    options.embedCertChain = flagOf(json, "embedCertChain", true);
    options.includeRootCert = flagOf(json, "includeRootCert", false);

    // A policyId member must resolve. Its id, its profile or both are matched by
    // SignaturePolicy::find, and no match, including an object with neither, throws instead of
    // signing without a policy.
    if (const nlohmann::json* policy = member(json, "policyId")) {
        const std::string oid = textOf(*policy, "id").value_or("");
        const std::string profile = textOf(*policy, "profile").value_or("");
        options.policy = SignaturePolicy::find(oid, profile);
        if (!options.policy)
            throw SigningError("The signature policy \"" + oid + "\" (" + profile +
                               ") is not known");
    }

    // The page defaults to 1 when absent, and the upper bound keeps the value within int before it
    // is narrowed below.
    const long long page = integerOf(json, "page", 1);
    if (page < 1 || page > 1000000)
        throw SigningError("The page number " + std::to_string(page) + " is not valid");
    options.page = int(page);

    // Without an appearance member the defaults stay: right, top, scale 10 and no lines. With one,
    // x and y default to right and top, so an empty object keeps that position.
    if (const nlohmann::json* appearance = member(json, "appearance")) {
        const std::string x = textOf(*appearance, "x").value_or("right");
        const std::string y = textOf(*appearance, "y").value_or("top");
        if (x != "left" && x != "right")
            throw SigningError("The appearance position \"" + x + "\" is not supported");
        if (y != "top" && y != "bottom")
            throw SigningError("The appearance position \"" + y + "\" is not supported");
        options.appearance.x = x == "left" ? SignatureAppearanceOptions::Horizontal::Left
                                           : SignatureAppearanceOptions::Horizontal::Right;
        options.appearance.y = y == "bottom" ? SignatureAppearanceOptions::Vertical::Bottom
                                             : SignatureAppearanceOptions::Vertical::Top;
        if (const auto scale = textOf(*appearance, "fontScale")) {
            char* end = nullptr;
            // The scale arrives as text, since textOf turns a JSON number into its text, and it
            // must parse whole: "12" passes, while "12pt" or "" fails. The range test is written
            // negated so that a NaN fails too.
            const double value = std::strtod(scale->c_str(), &end);
            if (end == scale->c_str() || *end != '\0' || !(value >= 1.0 && value <= 200.0))
                throw SigningError("The font scale \"" + *scale + "\" is not valid");
            options.appearance.fontScale = value;
        }
        if (const nlohmann::json* text = member(*appearance, "text")) {
            if (!text->is_array())
                throw SigningError("The appearance text is not a list of lines");
            // Each line must be a string, and lines keep the order they have in the array.
            for (const auto& line : *text) {
                if (!line.is_string())
                    throw SigningError("An appearance text line is not a text");
                options.appearance.lines.push_back(line.get<std::string>());
            }
        }
    }
    return options;
}

} // namespace tokenkit
