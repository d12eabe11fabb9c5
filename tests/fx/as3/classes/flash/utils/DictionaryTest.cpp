/*
 * Exercises the script Dictionary class through its property interface and its direct C++ calls,
 * inside a live VM. A fixture builds dictionaries and wraps the run-time names a script would use,
 * so that most tests go the same way as dict[key] in a script. The tests cover which keys count as
 * equal, deletion, cursor walks while the table grows, weak keys whose objects die, AMF3 encoding,
 * and large tables. Weak and strong dictionaries often share one test body, with expected counts
 * chosen by the flag. Lifetime checks depend on order: watch an object weakly, release the last
 * strong reference, then look or collect.
 */
#include "fx/as3/classes/flash/utils/Dictionary.h"

#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Amf3.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/RefCountCollector.h"

#include "tests/fx/as3/classes/ClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::UInt;

namespace
{

// Makes a Number even from a whole value, so Num(1.0) and Int(1) offer the same key in two
// different forms.
Value Num(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}

class DictionaryTest : public LsTest::ClassesFixture
{
protected:
    // A new Dictionary, held by the returned value.
    Value NewDictionary(bool weak)
    {
        Class* c = Classes::NativeClassOf(Vm(), Classes::DictionaryType);
        EXPECT_NE(c, nullptr);
        Value arg;
        // The constructor's single argument is the weak-keys flag; HasWeakKeys reads it back in
        // the encoding test.
        arg.SetBool(weak);
        SPtr<Object> made;
        EXPECT_TRUE(Vm().ConstructInstance(made, *c, 1, &arg));
        // The local SPtr lets go on return, so the dictionary lives on only through the reference
        // in this Value.
        return Value::ConstructObject(made.GetPtr());
    }
    static instance::Dictionary& D(const Value& v)
    {
        // The cast result is dereferenced unchecked, so the value must hold a Dictionary. The
        // reference is good only while something keeps that dictionary alive.
        return *ObjectCast<instance::Dictionary>(static_cast<Object*>(v.GetObject()));
    }
    // dict[key] as a script reads it: a run-time name.
    static Multiname KeyName(VM& vm, const Value& key)
    {
        // The key goes in as a Value and not as text, which lets an object serve as the name and
        // be matched by identity.
        Multiname mn(&vm.GetPublicNamespace(), key);
        mn.SetKind(Multiname::Flag_RTName);
        return mn;
    }
    // The lookup result is ignored on purpose: for a missing key r stays undefined, and the text
    // of undefined then stands for "not found".
    std::string Read(const Value& dict, const Value& key)
    {
        Value r;
        (void)D(dict).GetProperty(KeyName(Vm(), key), r);
        return Text(r);
    }
    // Stores text values only; tests that need an object or a Number as the value call Set
    // directly.
    void Write(const Value& dict, const Value& key, const char* text)
    {
        EXPECT_TRUE(D(dict).SetProperty(KeyName(Vm(), key), Str(text)));
    }
    std::vector<std::string> Names(const Value& dict)
    {
        std::vector<std::string> out;
        instance::Dictionary& d = D(dict);
        // Cursor protocol: passing 0 asks for the first entry and getting 0 back ends the walk, so
        // a real position is never 0.
        for (uint64_t i = d.GetNextDynPropIndex(0); i; i = d.GetNextDynPropIndex(i))
        {
            Value name;
            d.GetNextPropertyName(name, i);
            Fx::ASString text = Vm().GetStringManager().CreateEmptyString();
            EXPECT_TRUE(name.ToString(text));
            out.push_back(text.ToCStr());
        }
        return out;
    }
};

TEST_F(DictionaryTest, KeysAreNormalisedThenComparedStrictly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct Case
    {
        const char* Name;
        std::vector<Value> Keys; // written in turn with their index as text
        // How many distinct entries must remain after all the keys of the row are written.
        uint64_t Entries;
    } cases[] = {
        {"one Number key", {Int(1), Str("1"), Str("01"), Num(1.0), Str("1.00"), UInt(1)}, 1},
        {"signs stay apart", {Int(-1), Str("-1")}, 2},
        {"case stays apart", {Str("a"), Str("A")}, 2},
        {"zero of both signs", {Num(0.0), Num(-0.0), Int(0), Str("0")}, 1},
        {"every NaN", {Num(nan), Num(-nan), Num(std::nan("7"))}, 1},
        {"fractions and exponents are text", {Str("1.5"), Num(1.5), Str("1e0")}, 3},
        {"null and undefined", {Value::GetNull(), Value::GetUndefined(), Str("null")}, 3},
    };
    for (const Case& c : cases)
    {
        // Adds the row's name to any failure message, since all rows share the same checks.
        SCOPED_TRACE(c.Name);
        const Value dict = NewDictionary(false);
        for (size_t i = 0; i < c.Keys.size(); ++i)
            Write(dict, c.Keys[i], std::to_string(i).c_str());
        // In the first row six spellings of 1 fold into one entry, and reading Int(1) gives "5",
        // the index of the last write. In the sign row, "-1" stays text beside the Number -1, so
        // two entries remain.
        EXPECT_EQ(D(dict).CountLive(), c.Entries);
        // The last write under the first key wins when they are one key.
        if (c.Entries == 1) EXPECT_EQ(Read(dict, c.Keys[0]), std::to_string(c.Keys.size() - 1));
    }
}

TEST_F(DictionaryTest, DeleteAnswersWhetherTheKeyWasThere)
{
    const Value dict = NewDictionary(false);
    const Value object = Value::ConstructObject(Vm().MakeObject().GetPtr());
    Write(dict, object, "object");
    Write(dict, Int(5), "five");
    EXPECT_FALSE(D(dict).DeleteProperty(KeyName(Vm(), Str("missing"))));
    // The text "5.0" is normalised to the Number 5, so it removes the entry written with Int(5).
    // The next delete therefore finds nothing and answers false.
    EXPECT_TRUE(D(dict).DeleteProperty(KeyName(Vm(), Str("5.0"))));
    EXPECT_FALSE(D(dict).DeleteProperty(KeyName(Vm(), Int(5))));
    EXPECT_TRUE(D(dict).DeleteProperty(KeyName(Vm(), object)));
    EXPECT_EQ(D(dict).CountLive(), 0u);
    // The object is still held here, so the lookup fails because the entry is gone and not because
    // the key died.
    EXPECT_EQ(Read(dict, object), "<0>");
}

TEST_F(DictionaryTest, NonPublicNamesAreWrittenButNotRead)
{
    const Value dict = NewDictionary(false);
    // The namespace has the public kind but its own URI, which is enough to make it differ from
    // the VM's public namespace that KeyName uses.
    SPtr<Namespace> other = Vm().MakeNamespace(NS_Public, "urn:other");
    Multiname mn(other.GetPtr(), Str("k"));
    EXPECT_TRUE(D(dict).SetProperty(mn, Str("v")));
    Value r;
    EXPECT_FALSE(D(dict).GetProperty(mn, r));
    EXPECT_FALSE(D(dict).DeleteProperty(mn));
    // The write dropped the namespace and stored under plain "k", so the public name finds the
    // value. It also shows that the refused delete left the entry in place.
    EXPECT_EQ(Read(dict, Str("k")), "v");
}

TEST_F(DictionaryTest, EnumerationSurvivesGrowthAndRemoval)
{
    const Value dict = NewDictionary(false);
    Write(dict, Str("first"), "0");
    // Taking the reference once is fine across growth: the table's storage may move, but the
    // Dictionary object does not.
    instance::Dictionary& d = D(dict);
    uint64_t visited = 0, inserted = 0;
    for (uint64_t i = d.GetNextDynPropIndex(0); i; i = d.GetNextDynPropIndex(i))
    {
        Value name, value;
        d.GetNextPropertyName(name, i);
        d.GetNextPropertyValue(value, i);
        ASSERT_FALSE(name.IsUndefined()) << "position " << i << " handed out an empty entry";
        ASSERT_FALSE(value.IsUndefined());
        ++visited;
        // Growth and removals move entries around: the walk must stay inside the table.
        while (inserted < 1000)
            Write(dict, Num(double(++inserted)), "x");
        if (inserted % 3 == 0) (void)d.Remove(Num(double(inserted--)));
        // At most 1001 keys are ever stored, "first" and the Numbers 1 to 1000, so a walk of 5000
        // steps would be going round in circles. The bound turns an endless loop into a failure.
        ASSERT_LT(visited, 5000u);
    }
    EXPECT_GT(visited, 0u);
    // Cursors past the table or on empty places give nothing.
    Value nothing;
    d.GetNextPropertyName(nothing, d.GetTableSize() * 64);
    d.GetNextPropertyValue(nothing, 0);
    EXPECT_TRUE(nothing.IsUndefined());
    // A start position far beyond the table must end the walk at once instead of reading outside
    // it.
    EXPECT_EQ(d.GetNextDynPropIndex(uint64_t(1) << 40), 0u);
}

TEST_F(DictionaryTest, WeakKeysOfCollectedObjectsAreNeitherFoundNorEnumerated)
{
    for (const bool weak : {false, true})
    {
        SCOPED_TRACE(weak ? "weak" : "strong");
        const Value dict = NewDictionary(weak);
        Value kept = Value::ConstructObject(Vm().MakeObject().GetPtr());
        Value dropped = Value::ConstructObject(Vm().MakeObject().GetPtr());
        Value payload = Value::ConstructObject(Vm().MakeObject().GetPtr());
        Write(dict, kept, "kept");
        ASSERT_TRUE(D(dict).Set(dropped, payload));
        // The watches are turned into weak references while the objects still live. They report
        // whether each object is alive without keeping it so, which a plain copy would do.
        Value droppedWatch = dropped, payloadWatch = payload;
        ASSERT_TRUE(droppedWatch.MakeWeakRef());
        ASSERT_TRUE(payloadWatch.MakeWeakRef());
        // Releases the last references outside the dictionary. A weak dictionary lets the key
        // object die right here, before any collection runs.
        dropped = Value();
        payload = Value();
        EXPECT_EQ(droppedWatch.IsValidWeakRef(), !weak) << "the key object's life";
        // The dead entry is still in the weak table at this point, but counting and walking must
        // already skip it: 1 live entry, against 2 when strong.
        EXPECT_EQ(D(dict).CountLive(), weak ? 1u : 2u);
        EXPECT_EQ(Names(dict).size(), weak ? 1u : 2u);
        EXPECT_EQ(Read(dict, kept), "kept");
        // A collection that visits the dictionary drops the dead entry; its value goes after it.
        {
            const Value root(dict);
        }
        EXPECT_TRUE(M->GetCollector().Collect(2, false, nullptr));
        // Unlike CountLive, the table size shows whether the dead entry was really taken out, not
        // just skipped.
        EXPECT_EQ(D(dict).GetTableSize(), weak ? 1u : 2u);
        EXPECT_EQ(payloadWatch.IsValidWeakRef(), !weak) << "the dead entry's value";
    }
}

TEST_F(DictionaryTest, ObjectEncodingCarriesTheWeakFlagAndTheEntries)
{
    for (const bool weak : {false, true})
    {
        SCOPED_TRACE(weak ? "weak" : "strong");
        const Value dict = NewDictionary(weak);
        Write(dict, Int(1), "one");
        Write(dict, Str("text"), "text");
        Value bytesHolder;
        instance::ByteArray* bytes = Classes::MakeByteArrayInstance(Vm(), bytesHolder);
        ASSERT_NE(bytes, nullptr);
        Classes::Amf3Classes objects(Vm());
        {
            Amf3Writer writer(Vm(), *bytes, *bytes, objects);
            ASSERT_TRUE(writer.WriteValue(dict));
        }
        // Marker, count 2 as U29 (2 << 1 | 1), then the flag byte.
        ASSERT_GE(bytes->GetLength(), 3u);
        EXPECT_EQ(bytes->GetData()[0], 0x11);
        EXPECT_EQ(bytes->GetData()[1], 0x05);
        EXPECT_EQ(bytes->GetData()[2], weak ? 1 : 0);
        (void)bytes->SetPosition(0);
        Value back;
        // Writer and reader work on the same byte array, so the position has to be back at 0
        // before reading starts.
        Amf3Reader reader(Vm(), *bytes, *bytes, objects);
        ASSERT_TRUE(reader.ReadValue(back));
        // Checked first because D dereferences its cast without a test.
        ASSERT_NE(ObjectCast<instance::Dictionary>(static_cast<Object*>(back.GetObject())), nullptr);
        EXPECT_EQ(D(back).HasWeakKeys(), weak);
        EXPECT_EQ(D(back).CountLive(), 2u);
        // Written as Int(1) and found as "1": the decoded dictionary normalises its keys as the
        // original did.
        EXPECT_EQ(Read(back, Str("1")), "one");
        EXPECT_EQ(Read(back, Str("text")), "text");
    }
}

TEST_F(DictionaryTest, ATruncatedEncodingFailsCleanly)
{
    Value bytesHolder;
    instance::ByteArray* bytes = Classes::MakeByteArrayInstance(Vm(), bytesHolder);
    ASSERT_NE(bytes, nullptr);
    // A million pairs announced, one given.
    const uint8_t data[] = {0x11, 0x83, 0x84, 0x81, 0x01, 0x00, 0x04, 0x01, 0x04, 0x02};
    ASSERT_TRUE(bytes->Assign(data, sizeof data));
    Classes::Amf3Classes objects(Vm());
    Amf3Reader reader(Vm(), *bytes, *bytes, objects);
    Value back;
    // Reading must stop with an error when the bytes run out, whatever count was announced.
    EXPECT_FALSE(reader.ReadValue(back));
    EXPECT_TRUE(Vm().IsException());
    // The failed read leaves an exception pending in the VM, so it is cleared before the test
    // ends.
    Vm().ClearException();
}

} // namespace

// An object key is found by its identity alone: one whose text cannot be had (its toString is not a
// function) is written, read, found and deleted without a conversion, and two objects of one text
// stay two keys.
TEST_F(DictionaryTest, ObjectKeysAreNeverTurnedIntoText)
{
    for (bool weak : {false, true})
    {
        SCOPED_TRACE(weak);
        const Value dict = NewDictionary(weak);
        const Value odd = Value::ConstructObject(Vm().MakeObject().GetPtr());
        const Value plain = Value::ConstructObject(Vm().MakeObject().GetPtr());
        const Value other = Value::ConstructObject(Vm().MakeObject().GetPtr());
        // Replaces toString with the number 5, so any attempt to turn this key into text fails and
        // would be noticed.
        ASSERT_TRUE(static_cast<Object*>(odd.GetObject())->SetProperty(M->Name("toString"), Int(5)));
        Fx::ASString text = Vm().GetStringManager().CreateEmptyString();
        // The conversion may fail by its result or by a pending exception; either one proves the
        // key has no text. The exception is cleared next, so that later IsException checks see
        // only what the dictionary raised.
        EXPECT_FALSE(odd.ToString(text) && !Vm().IsException()) << "the key has no text";
        Vm().ClearException();

        Write(dict, odd, "odd");
        Write(dict, plain, "plain");
        EXPECT_FALSE(Vm().IsException());
        EXPECT_EQ(Read(dict, odd), "odd");
        EXPECT_EQ(Read(dict, plain), "plain");
        const std::string missing = Text(Value());
        // The object was never written, yet it has the same default text as plain. A match by text
        // would wrongly return "plain".
        EXPECT_EQ(Read(dict, other), missing);
        EXPECT_TRUE(D(dict).HasProperty(KeyName(Vm(), odd), false));
        EXPECT_FALSE(D(dict).HasProperty(KeyName(Vm(), other), true));
        EXPECT_TRUE(D(dict).DeleteProperty(KeyName(Vm(), odd)));
        EXPECT_EQ(Read(dict, odd), missing);
        EXPECT_EQ(D(dict).CountLive(), 1u);
        EXPECT_FALSE(Vm().IsException());
    }
}

// A table grown through several capacities, with removals and (for weak keys) collected keys between
// the growth steps: every live key keeps its value, whatever its kind, and a walk of the table names
// each live key once.
TEST_F(DictionaryTest, GrowthWithRemovalsAndCollectedKeysKeepsEveryLiveEntry)
{
    for (const bool weak : {false, true})
    {
        SCOPED_TRACE(weak ? "weak" : "strong");
        const Value dict = NewDictionary(weak);
        instance::Dictionary& d = D(dict);
        std::vector<Value> objects; // held: their keys stay alive
        // The model the table is checked against: each key that must survive, with its expected
        // value. It also holds strong references to its object keys.
        std::vector<std::pair<Value, double>> live;
        uint64_t dropped = 0;
        for (int i = 0; i < 3000; ++i)
        {
            Value key;
            switch (i % 4)
            {
            case 0:
            case 1:
                // For case 1 this local is the only outside reference, so with weak keys the
                // object dies at the end of the pass and leaves a dead entry for later growth to
                // deal with.
                key = Value::ConstructObject(Vm().MakeObject().GetPtr());
                break;
            case 2:
                key = Int(i); // found again as the Number and as its text
                break;
            default:
                key = Str(("k" + std::to_string(i)).c_str());
                break;
            }
            ASSERT_TRUE(d.Set(key, Num(i)));
            if (i % 4 == 1)
                ++dropped; // nothing holds this object but the dictionary
            else
            {
                if (i % 4 == 0) objects.push_back(key);
                live.emplace_back(key, double(i));
            }
            // Removals between growth steps move chain successors into their heads' places.
            if (i % 7 == 6)
            {
                // The victim comes from the middle of the model, so dropped objects are never
                // chosen and their count stays exact. At i = 6 the model holds 0, 2, k3, 4 and 6
                // by value, and index 5 / 2 = 2 removes "k3".
                ASSERT_TRUE(d.Remove(live[live.size() / 2].first));
                live.erase(live.begin() + std::ptrdiff_t(live.size() / 2));
            }
        }
        {
            const Value root(dict);
        }
        EXPECT_TRUE(M->GetCollector().Collect(2, false, nullptr));
        // Of 3000 keys, 750 are dropped objects and 428 of the other 2250 are removed, leaving
        // 1822 live. A strong dictionary still counts the dropped ones, which makes 2572.
        EXPECT_EQ(d.CountLive(), live.size() + (weak ? 0 : dropped));
        for (const auto& [key, expected] : live)
        {
            const Value* v = d.Find(key);
            ASSERT_NE(v, nullptr) << Text(key);
            EXPECT_EQ(v->AsNumber(), expected) << Text(key);
        }
        // Key 2 sits at index 1 of the model, and removals start at index 2 or higher, so it is
        // sure to be present. Both its Number and its text must reach it.
        EXPECT_EQ(d.Find(Num(2))->AsNumber(), 2.0);
        EXPECT_EQ(d.Find(Str("2"))->AsNumber(), 2.0);
        uint64_t walked = 0;
        for (uint64_t i = d.GetNextDynPropIndex(0); i; i = d.GetNextDynPropIndex(i))
        {
            Value name;
            d.GetNextPropertyName(name, i);
            ASSERT_NE(d.Find(name), nullptr);
            ++walked;
        }
        // Each walked name was found, so an equal count means that the walk neither skipped live
        // entries nor handed out dead ones.
        EXPECT_EQ(walked, d.CountLive());
    }
}
