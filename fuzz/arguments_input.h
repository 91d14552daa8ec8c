// SPDX-License-Identifier: MIT
// What one input of the arguments harness asks for, decoded with
// FuzzedDataProvider: the choices are taken from the input's end, the
// texts from its start, each text ended by a backslash and any other
// byte ("\\" is a backslash). A text is cut at a zero byte, as an argument
// or a variable would be.
#ifndef TORVANEL_FUZZ_ARGUMENTS_INPUT_H
#define TORVANEL_FUZZ_ARGUMENTS_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

// The texts, in the order the input gives them; the arguments follow.
enum Field { FIELD_FOLDER, FIELD_TMPDIR, FIELD_SOURCE, FIELD_TARGET, FIELD_TYPED, FIELD_REPORT, FIELDS };

struct Input {
    // 0: the arguments as they are; 1: none after the base, so the prompt
    // reads standard input; 2: "-a" in their place.
    unsigned releases = 0;
    bool earlierOutputs = false;
    bool earlierReadOnly = false;
    int stdinOutput = -1; // an earlier output that standard input reads
    // 0: a folder below the scratch folder; 1: one that does not exist;
    // 2: a relative name of one; 3: unset, or empty with tmpdirEmpty.
    unsigned tmpdir = 0;
    bool tmpdirEmpty = false;
    bool unsetTarget = false, unsetHalvern = false, unsetZelm = false, unsetKeys = false, unsetBecome = false;
    bool reportFails = false;
    bool linkAtFirstOutput = false;
    // 0, 1: none; 2: one call fails; then a read-only folder, a folder at
    // an output name, a file-size limit, too few descriptors, standard
    // output closed or full (failureOf() in arguments_stage.cpp).
    unsigned failure = 0;
    unsigned measure = 0; // 0-31: the failure's measure
    // FAIL_CALL: which kind of call, which occurrence of it, which error.
    unsigned callKind = 0, callOccurrence = 0, callError = 0;
    // A byte put into one field where a rule treats it apart: a change of
    // two choices, not a lucky insertion in the right place.
    bool insert = false;
    unsigned insertField = 0; // a Field, or FIELDS + 0, 1, 2: the last, fourth or third argument
    unsigned insertAt = 0;
    char insertByte = 0;
    // Standard output and error share one log.
    bool sharedLog = false;
    // 0: none; 1: held by a live process; 2: another user's; 3: a dead run's.
    unsigned lock = 0;
    unsigned deadStage = 0;
    // A run that the rules let through is interrupted at a step.
    bool interrupt = false;
    unsigned stop = 0, signal = 0;
    // 0: none; else the release list starts with names that leave it
    // 4 * (fill - 1) characters short of its limit.
    unsigned fill = 0;
    std::string fields[FIELDS];
    std::vector<std::string> args; // after the command name
};

// The next text of the input's start, as ConsumeRandomLengthString()
// reads it, without setting aside room for the rest of the input each time.
inline std::string textOf(const uint8_t *&at, const uint8_t *end)
{
    // Its length first, so that it is made at once.
    size_t length = 0;
    const uint8_t *scan = at;
    while (scan < end) {
        if (*scan == '\\' && scan + 1 < end && scan[1] != '\\')
            break;
        scan += *scan == '\\' && scan + 1 < end ? 2 : 1;
        length++;
    }
    std::string text;
    text.reserve(length);
    for (; at < scan; at++) {
        text += static_cast<char>(*at);
        if (*at == '\\' && at + 1 < scan)
            at++;
    }
    at = scan < end ? scan + 2 : end;
    size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

// False for an input past the harness's limits.
inline bool decodeInput(const uint8_t *bytes, size_t size, size_t argumentLimit, Input &in)
{
    FuzzedDataProvider data(bytes, size);
    auto pick = [&](unsigned most) { return data.ConsumeIntegralInRange<unsigned>(0, most); };
    in.releases = pick(3) % 3;
    in.earlierOutputs = data.ConsumeBool();
    in.stdinOutput = data.ConsumeBool() ? static_cast<int>(pick(2)) : -1;
    in.tmpdir = pick(3);
    in.tmpdirEmpty = data.ConsumeBool();
    unsigned unset = pick(31);
    in.unsetTarget = unset & 1;
    in.unsetHalvern = unset & 2;
    in.unsetZelm = unset & 4;
    in.unsetKeys = unset & 8;
    in.unsetBecome = unset & 16;
    in.reportFails = data.ConsumeBool();
    in.linkAtFirstOutput = data.ConsumeBool();
    in.failure = pick(7);
    in.measure = pick(31);
    in.earlierReadOnly = data.ConsumeBool();
    in.callKind = pick(255);
    in.callOccurrence = pick(31);
    in.callError = pick(7);
    in.insert = data.ConsumeBool();
    in.insertField = pick(FIELDS + 2);
    in.insertAt = pick(15);
    in.insertByte = static_cast<char>(pick(255));
    in.sharedLog = data.ConsumeBool();
    in.lock = pick(3);
    in.deadStage = pick(4);
    // One in eight: each is a process of its own, which costs tens of runs.
    in.interrupt = pick(7) == 7;
    in.stop = pick(6);
    in.signal = pick(3);
    // Rarely: such a run writes lists of 20,000 characters.
    in.fill = pick(255) >= 248 ? 1 + pick(31) : 0;
    // What the choices left: the texts, at the input's start.
    const uint8_t *at = bytes, *end = bytes + data.remaining_bytes();
    for (std::string &field : in.fields)
        field = textOf(at, end);
    while (at < end) {
        if (in.args.size() + 1 >= argumentLimit)
            return false;
        in.args.push_back(textOf(at, end));
    }
    return true;
}

#endif
