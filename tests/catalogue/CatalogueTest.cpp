/*
 * Checks the effect catalogue's rows against fixed expectations, against the effects' own
 * parameter tables and through its two lookups. One test pins literal identities for the two
 * effects, one walks every row with its presets and preset values, and one feeds typed text to the
 * preset search. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

// Both effects' headers in one file: their ids live in their own namespaces.
#include "Dilatone.h"
#include "EffectCatalogue.h"
#include "Modaline.h"

namespace {

// Throws rather than returning null, so callers can use the reference unchecked; GoogleTest
// reports the exception as a failure of the calling test.
const dm::EffectInfo& Row(const char* name) {
    const dm::EffectInfo* row = dm::FindEffect(dm::Effects(), name);
    if (row == nullptr) throw std::runtime_error(std::string("no catalogue row ") + name);
    return *row;
}

// What hosts and users already rely on: changing any of these breaks saved
// sessions, scripts and installed presets.
TEST(Catalogue, PublishedIdentitiesStay) {
    const dm::EffectInfo& dilatone = Row("dilatone");
    EXPECT_STREQ(dilatone.displayName, "Dilatone");
    EXPECT_EQ(dilatone.factory, &DilatoneFactory);
    // The base URI: the Ardour session tests load it with ":mono" or ":stereo" appended, so a
    // change here must be made there too.
    EXPECT_STREQ(dilatone.lv2URI, "urn:dilatone-modaline:dilatone");
    EXPECT_STREQ(dilatone.lv2Class, "lv2:SpectralPlugin");
    EXPECT_TRUE(dilatone.reportsLatency);
    EXPECT_EQ(dilatone.parameters, &dilatone::kParameterTable);
    ASSERT_EQ(dilatone.expensiveParameter, dilatone::kFFTSize);

    const dm::EffectInfo& modaline = Row("modaline");
    EXPECT_STREQ(modaline.displayName, "Modaline");
    EXPECT_EQ(modaline.factory, &ModalineFactory);
    EXPECT_STREQ(modaline.lv2URI, "urn:dilatone-modaline:modaline");
    EXPECT_STREQ(modaline.lv2Class, "lv2:FilterPlugin");
    EXPECT_FALSE(modaline.reportsLatency);
    EXPECT_EQ(modaline.parameters, &modaline::kParameterTable);
    EXPECT_EQ(modaline.expensiveParameter, dm::kNoParameter);
}

// The slug a label gets: lower case, words joined by '-'.
std::string SlugOf(const std::string& label) {
    std::string slug;
    for (char c : label) {
        if (c == ' ' || c == '-') {
            // A separator is added only after a word character, so leading ones vanish and runs
            // collapse: "Long constant-gain drone" gives "long-constant-gain-drone". A trailing
            // one would stay as a final '-'.
            if (!slug.empty() && slug.back() != '-') slug += '-';
        } else {
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return slug;
}

TEST(Catalogue, RowsAgreeWithTheEffectsTables) {
    std::set<std::string> names, displayNames, uris;
    for (const dm::EffectInfo& e : dm::Effects()) {
        SCOPED_TRACE(e.name);
        // insert().second is false for a duplicate; the sets hold std::string, so equal text
        // counts even when the pointers differ.
        EXPECT_TRUE(names.insert(e.name).second);
        EXPECT_TRUE(displayNames.insert(e.displayName).second);
        EXPECT_TRUE(uris.insert(e.lv2URI).second);
        EXPECT_EQ(SlugOf(e.displayName), e.name);
        ASSERT_NE(e.factory, nullptr);
        // Fatal, because the lines below dereference the table; a failure ends the whole test,
        // leaving later rows unchecked.
        ASSERT_NE(e.parameters, nullptr);
        EXPECT_TRUE(e.expensiveParameter == dm::kNoParameter || e.parameters->Has(e.expensiveParameter));
        EXPECT_GT(e.presetCount, 0u);
        std::set<std::string> labels, slugs;
        for (size_t i = 0; i < e.presetCount; ++i) {
            const dm::EffectPreset& p = e.presets[i];
            SCOPED_TRACE(p.label);
            EXPECT_TRUE(labels.insert(p.label).second);
            EXPECT_TRUE(slugs.insert(p.slug).second);
            EXPECT_EQ(SlugOf(p.label), p.slug);
            // Fresh for each preset: two presets may set the same parameter, but one preset may
            // not set it twice.
            std::set<AudioUnitParameterID> ids;
            for (size_t j = 0; j < p.valueCount; ++j) {
                const dm::PresetValue& v = p.values[j];
                // Must come before the row lookup below, which relies on the id being in the
                // table.
                ASSERT_TRUE(e.parameters->Has(v.id)) << "id " << v.id;
                const ParameterRow& row = e.parameters->Row(v.id);
                EXPECT_TRUE(ids.insert(v.id).second) << row.name << " set twice";
                EXPECT_GE(v.value, row.minValue) << row.name;
                EXPECT_LE(v.value, row.maxValue) << row.name;
                // Indexed, boolean and menu parameters select discrete choices, so a preset value
                // of 2.5 would fail here against its floor, 2.
                const bool whole = row.unit == kAudioUnitParameterUnit_Indexed ||
                                   row.unit == kAudioUnitParameterUnit_Boolean || row.menu != nullptr;
                if (whole) EXPECT_EQ(v.value, std::floor(v.value)) << row.name;
            }
        }
    }
}

TEST(Catalogue, PresetsAreFoundByLabelInAnyCaseOrBySlug) {
    const dm::EffectInfo& modaline = Row("modaline");
    const struct {
        const char* typed;
        const char* label;  // null: no preset
    } cases[] = {
        {"Long constant-gain drone", "Long constant-gain drone"},
        {"LONG CONSTANT-GAIN DRONE", "Long constant-gain drone"},
        {"long-constant-gain-drone", "Long constant-gain drone"},
        {"  minor-triad choir ", "Minor-triad choir"},
        {"minor triad", nullptr},
        {"octave bells 2", nullptr},
        {"", nullptr},
        {"--", nullptr},
    };
    for (const auto& c : cases) {
        const dm::EffectPreset* found = dm::FindPreset(modaline, c.typed);
        if (c.label == nullptr) {
            EXPECT_EQ(found, nullptr) << c.typed;
        } else {
            // Fatal, so that a failed search is not dereferenced on the next line.
            ASSERT_NE(found, nullptr) << c.typed;
            EXPECT_STREQ(found->label, c.label) << c.typed;
        }
    }
    EXPECT_EQ(dm::FindEffect(dm::Effects(), "Dilatone"), nullptr) << "names are matched as given: lower case";
    EXPECT_EQ(dm::FindEffect(dm::Effects(), "reverb"), nullptr);
}

}  // namespace
