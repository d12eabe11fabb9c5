// The global functions' figures, each against the same work in plain C++ measured in the same run:
// - parse: parseInt and parseFloat of 1,000,000 decimal texts through the global object's
//   functions, against strtol and strtod of the same texts (goal: within 2x);
// - lookup: getDefinitionByName of 1,000 class names (the classes already made, defined by one
//   loaded block) against std::unordered_map look-ups of the same names (goal: within 5x), and
//   ApplicationDomain.currentDomain.getDefinition of the same names against getDefinitionByName
//   (goal: within 1.5x);
// - multi-byte escapes: escapeMultiByte and unescapeMultiByte of 1 MB of mixed text with
//   System.useCodePage on (the byte form) against curl_easy_escape and curl_easy_unescape of the same
//   bytes (goal: within 2x); the character form is reported beside them.
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx CURL::libcurl
#include "AbcAssembler.h"
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

constexpr size_t TextCount = 1000000;
constexpr size_t ClassCount = 1000;

// Keeps two lists, whole numbers and numbers with a fraction, each built when first asked for. The
// script run and the C run of a pair read the same list.
const std::vector<std::string>& Texts(bool fractions)
{
    static std::vector<std::string> texts[2];
    std::vector<std::string>& v = texts[fractions ? 1 : 0];
    if (v.empty())
    {
        v.reserve(TextCount);
        uint64_t seed = 0x9E3779B97F4A7C15u;
        for (size_t i = 0; i < TextCount; ++i)
        {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // The shift leaves 24 bits, 0 to 16,777,215, and taking off 8,388,608 centres them:
            // the texts run from -8388608 to 8388607. They fit a 32-bit integer and are exact as
            // doubles.
            std::string t = std::to_string(int64_t(seed >> 40) - (int64_t(1) << 23));
            // The fraction is 0 to 99999 without leading zeros, so its length varies from one
            // digit to five: 42 gives ".42".
            if (fractions) t += "." + std::to_string((seed >> 8) % 100000);
            v.push_back(std::move(t));
        }
    }
    return v;
}

// The global function of that name, with its texts as String values.
struct GlobalCall
{
    GlobalCall(const char* name, bool fractions)
    {
        VM& vm = M.GetVM();
        // Ready records whether the global object had the function. The callers test it before
        // timing and end with an error if it is false.
        Ready = vm.GetGlobalObject()->GetProperty(M.Name(name), Function);
        // The million script strings are made here, once, so that Run measures the calls alone.
        for (const std::string& t : Texts(fractions))
            Args.push_back(Value::ConstructString(vm.GetStringManager().CreateStringN(t.data(), t.size())));
    }
    // Calls the function once per text with the global object as receiver. Returning the sum gives
    // the caller something to pass to DoNotOptimize, so the results count as used.
    double Run()
    {
        VM& vm = M.GetVM();
        double sum = 0;
        for (Value& arg : Args)
        {
            Value result;
            (void)vm.ExecuteValue(Function, vm.GetGlobalObjectValue(), result, 1, &arg);
            sum += result.AsNumber();
        }
        return sum;
    }

    // Declared first and so destroyed last: Function and Args hold values that belong to this
    // machine's VM and must be gone before it is.
    LsTest::Machine M{Fx::AS3::Classes::GetCoreClassTable()};
    Value Function;
    std::vector<Value> Args;
    bool Ready = false;
};

void BM_ParseIntScript(benchmark::State& state)
{
    GlobalCall call("parseInt", false);
    if (!call.Ready) return state.SkipWithError("no parseInt");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Run());
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseIntScript)->Unit(benchmark::kMillisecond);

void BM_ParseIntStrtol(benchmark::State& state)
{
    const std::vector<std::string>& texts = Texts(false);
    for (auto _ : state)
    {
        // The sum is kept in a double, as in GlobalCall::Run, so both sides pay for the same
        // addition.
        double sum = 0;
        for (const std::string& t : texts)
            sum += double(std::strtol(t.c_str(), nullptr, 10));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseIntStrtol)->Unit(benchmark::kMillisecond);

void BM_ParseFloatScript(benchmark::State& state)
{
    GlobalCall call("parseFloat", true);
    if (!call.Ready) return state.SkipWithError("no parseFloat");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Run());
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseFloatScript)->Unit(benchmark::kMillisecond);

void BM_ParseFloatStrtod(benchmark::State& state)
{
    const std::vector<std::string>& texts = Texts(true);
    for (auto _ : state)
    {
        double sum = 0;
        for (const std::string& t : texts)
            sum += std::strtod(t.c_str(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * TextCount));
}
BENCHMARK(BM_ParseFloatStrtod)->Unit(benchmark::kMillisecond);

// Spreads the classes over ten packages of 100: 42 gives "bench.pkg2.Thing42". The block, the
// script names and the map all take their names from here, so they agree by construction.
std::string ClassName(size_t i)
{
    return "bench.pkg" + std::to_string(i % 10) + ".Thing" + std::to_string(i);
}

// A block whose script makes ClassCount sealed subclasses of Object.
std::vector<uint8_t> ClassesBlock()
{
    // Each class gets a constructor, an empty-signature static initialiser and a trait on the
    // script. The script's code grows by one class-making sequence per turn, so loading the block
    // defines them all.
    LsTest::AbcAssembler a;
    const uint32_t object = a.PublicName("Object");
    LsTest::AbcBytes init;
    init.U8(0xd0).U8(0x30); // getlocal0, pushscope
    LsTest::AbcTraits traits;
    for (size_t i = 0; i < ClassCount; ++i)
    {
        const std::string name = ClassName(i);
        // The split is at the last dot, since the package has dots of its own:
        // "bench.pkg2.Thing42" gives the package "bench.pkg2" and the name "Thing42".
        const size_t dot = name.rfind('.');
        LsTest::AbcBodyLayout ctor;
        ctor.Method = a.Method({});
        ctor.InitScope = 1;
        ctor.MaxScope = 2;
        ctor.Code = {0xd0, 0x30, 0xd0, 0x49, 0x00, 0x47};
        a.Body(ctor);
        LsTest::AbcBodyLayout staticInit;
        staticInit.Method = a.Method({});
        a.Body(staticInit);
        LsTest::AbcInstanceLayout layout;
        layout.Name = a.PublicName(name.substr(dot + 1), name.substr(0, dot));
        layout.SuperName = object;
        layout.Flags = 0x01;
        layout.Init = ctor.Method;
        layout.StaticInit = staticInit.Method;
        // The number returned here is used twice, as the operand of newclass and in the trait,
        // which ties the script's code and its declaration to the same class.
        const uint32_t index = a.Class(layout);
        // getlocal0, getlex Object, newclass, initproperty name
        init.U8(0xd0).U8(0x60).U30(object).U8(0x58).U30(index).U8(0x68).U30(layout.Name);
        traits.push_back(LsTest::AbcTraitLayout::Class(layout.Name, uint32_t(i + 1), index));
    }
    init.U8(0x47);
    LsTest::AbcBodyLayout script;
    script.Method = a.Method({});
    // Two is enough for any number of classes. getlocal0 and getlex put two values on the stack,
    // newclass swaps the base for the new class, and initproperty takes both away, so each
    // sequence starts from an empty stack.
    script.MaxStack = 2;
    script.Code = init.Bytes;
    a.Body(script);
    a.Script(script.Method, traits);
    return a.Build();
}

// A machine with the classes block loaded and the names as String values.
struct LoadedClasses
{
    // Ready is set on the last line, so each early return leaves it false and the benchmarks stop
    // before timing.
    LoadedClasses()
    {
        VM& vm = M.GetVM();
        const std::vector<uint8_t> bytes = ClassesBlock();
        Ptr<AbcFile> abc;
        abc.Adopt(new AbcFile());
        if (!abc->Read(bytes.data(), bytes.size())) return;
        File = vm.LoadFile(*abc, *vm.GetUserAppDomain(), true);
        // Loading can fail in two ways, with no file returned or with an exception left in the VM,
        // and either one ends the set-up.
        if (!File || vm.IsException()) return;
        for (size_t i = 0; i < ClassCount; ++i)
        {
            const std::string n = ClassName(i);
            Names.push_back(Value::ConstructString(vm.GetStringManager().CreateStringN(n.data(), n.size())));
        }
        Ready = true;
    }
    // Calls function on receiver with each name; false when a class was not found.
    bool LookUpAll(Value& function, const Value& receiver)
    {
        VM& vm = M.GetVM();
        // Misses are counted and not acted on at once, so a pass makes all 1,000 calls; 999 hits
        // still return false.
        size_t found = 0;
        for (Value& name : Names)
        {
            Value result;
            (void)vm.ExecuteValue(function, receiver, result, 1, &name);
            // An object-typed value can be null, so both tests are needed before a result counts
            // as a class.
            found += result.IsObject() && !result.IsNull() ? 1 : 0;
        }
        return found == ClassCount;
    }

    LsTest::Machine M{Fx::AS3::Classes::GetCoreClassTable()};
    SPtr<VMAbcFile> File;
    std::vector<Value> Names;
    bool Ready = false;
};

void BM_DefinitionByName(benchmark::State& state)
{
    LoadedClasses classes;
    if (!classes.Ready) return state.SkipWithError("block not loaded");
    VM& vm = classes.M.GetVM();
    Value function;
    // The function lives in the flash.utils package, so its name has to carry that namespace. The
    // namespace made here is a temporary that lasts until GetProperty has returned.
    if (!vm.GetGlobalObject()->GetProperty(
            classes.M.Name("getDefinitionByName", vm.MakeNamespace(0, "flash.utils").GetPtr()), function))
        return state.SkipWithError("no getDefinitionByName");
    // Every pass is checked, so a failed look-up, which might be quicker than a real one, can't
    // improve the figure.
    for (auto _ : state)
        if (!classes.LookUpAll(function, vm.GetGlobalObjectValue()))
            return state.SkipWithError("a class was not found");
    state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
}
BENCHMARK(BM_DefinitionByName)->Unit(benchmark::kMicrosecond);

void BM_DefinitionMap(benchmark::State& state)
{
    std::unordered_map<std::string, const void*> map;
    std::vector<std::string> names;
    for (size_t i = 0; i < ClassCount; ++i)
    {
        names.push_back(ClassName(i));
        map.emplace(names.back(), &names.back());
    }
    for (auto _ : state)
    {
        size_t found = 0;
        // The map hashes the whole text of each name and compares it on a match, so its cost grows
        // with the length of the name.
        for (const std::string& n : names)
            found += map.find(n) != map.end() ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
}
BENCHMARK(BM_DefinitionMap)->Unit(benchmark::kMicrosecond);

void BM_DomainGetDefinition(benchmark::State& state)
{
    LoadedClasses classes;
    if (!classes.Ready) return state.SkipWithError("block not loaded");
    VM& vm = classes.M.GetVM();
    Class* domainClass = vm.GetClassTraitsByName(
        vm.GetStringManager().CreateConstString("flash.system.ApplicationDomain"), *vm.GetUserAppDomain());
    Value domain, function;
    // Each step needs the one before it: the class, then its currentDomain, then a test that this
    // is an object before the cast, and last the method on that object. The first failure ends the
    // chain.
    if (!domainClass || !domainClass->GetProperty(classes.M.Name("currentDomain"), domain) ||
        !domain.IsObject() ||
        !static_cast<Object*>(domain.GetObject())->GetProperty(classes.M.Name("getDefinition"), function))
        return state.SkipWithError("no ApplicationDomain.getDefinition");
    // The domain is the receiver here, where BM_DefinitionByName passes the global object. The
    // rest of the loop is the same, so the two figures can be set side by side.
    for (auto _ : state)
        if (!classes.LookUpAll(function, domain)) return state.SkipWithError("a class was not found");
    state.SetItemsProcessed(int64_t(state.iterations() * ClassCount));
}
BENCHMARK(BM_DomainGetDefinition)->Unit(benchmark::kMicrosecond);

// 1 MB of text in mixed scripts: ASCII words and punctuation, Latin letters with accents, Cyrillic,
// CJK and an emoji now and then.
const std::string& MixedText()
{
    static const std::string text = []
    {
        const char* pieces[] = {"plain words ",
                                "caf\xC3\xA9 ",
                                "na\xC3\xAFve-",
                                "\xD0\xBC\xD0\xB8\xD1\x80 ",
                                "\xE6\xBC\xA2\xE5\xAD\x97",
                                "a+b=c; ",
                                "\xF0\x9F\x98\x80",
                                "100%/x?y&z "};
        std::string t;
        uint64_t seed = 0x2545F4914F6CDD1Du;
        // Whole pieces are added until the text reaches 1,048,576 bytes, so no multi-byte
        // character is cut in two. The longest piece has 12 bytes, so the text ends at most 11
        // bytes over.
        while (t.size() < (1u << 20))
        {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // The choice uses high bits because the low bits of this kind of generator repeat
            // quickly: the lowest three, which would pick among eight pieces, come round every 8
            // steps.
            t += pieces[(seed >> 33) % std::size(pieces)];
        }
        return t;
    }();
    return text;
}

// The multi-byte functions on a machine whose System.useCodePage is set as asked.
struct MultiByteCall
{
    explicit MultiByteCall(bool codePage)
    {
        VM& vm = M.GetVM();
        const SPtr<Namespace> utils = vm.MakeNamespace(0, "flash.utils");
        Class* system = vm.GetClassTraitsByName(
            vm.GetStringManager().CreateConstString("flash.system.System"), *vm.GetUserAppDomain());
        Value on;
        on.SetBool(codePage);
        // The order matters: useCodePage is set before anything is escaped, so the text prepared
        // below has the form that will be measured. A failure at any step skips the rest and
        // leaves Ready false.
        Ready = system && system->SetProperty(M.Name("useCodePage"), on) &&
                vm.GetGlobalObject()->GetProperty(M.Name("escapeMultiByte", utils.GetPtr()), Escape) &&
                vm.GetGlobalObject()->GetProperty(M.Name("unescapeMultiByte", utils.GetPtr()), Unescape);
        const std::string& text = MixedText();
        Plain = Value::ConstructString(vm.GetStringManager().CreateStringN(text.data(), text.size()));
        Value escaped;
        // Escaping the text once here gives the unescape benchmark its input. It runs when Ready
        // is true, since Escape has no function in it otherwise.
        if (Ready) (void)vm.ExecuteValue(Escape, vm.GetGlobalObjectValue(), escaped, 1, &Plain);
        Escaped = escaped;
        // A call that didn't produce a string also counts as a failed set-up, so the unescape run
        // can't start without input.
        Ready = Ready && Escaped.IsString();
    }
    // Returns the size of the resulting string, or 0 if the call gave something else, so the
    // caller has a value to keep the work alive.
    size_t Run(Value& function, Value& argument)
    {
        VM& vm = M.GetVM();
        Value result;
        (void)vm.ExecuteValue(function, vm.GetGlobalObjectValue(), result, 1, &argument);
        return result.IsString() ? result.AsString().GetSize() : 0;
    }

    // First among the members so that it is destroyed after the values below, which belong to its
    // VM.
    LsTest::Machine M{Fx::AS3::Classes::GetCoreClassTable()};
    Value Escape, Unescape, Plain, Escaped;
    bool Ready = false;
};

void BM_EscapeMultiByte(benchmark::State& state)
{
    MultiByteCall call(state.range(0) != 0);
    if (!call.Ready) return state.SkipWithError("no multi-byte functions");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Run(call.Escape, call.Plain));
    // Bytes are those of the plain text, not of the longer escaped one.
    state.SetBytesProcessed(int64_t(state.iterations() * MixedText().size()));
}
// 1: the byte form (useCodePage), 0: the character form.
BENCHMARK(BM_EscapeMultiByte)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_UnescapeMultiByte(benchmark::State& state)
{
    MultiByteCall call(state.range(0) != 0);
    if (!call.Ready) return state.SkipWithError("no multi-byte functions");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.Run(call.Unescape, call.Escaped));
    // The plain text's size again, although the input is the escaped form, so that escaping and
    // unescaping, here and in curl, are rated over the same number of bytes.
    state.SetBytesProcessed(int64_t(state.iterations() * MixedText().size()));
}
BENCHMARK(BM_UnescapeMultiByte)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CurlEscape(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    const std::string& text = MixedText();
    for (auto _ : state)
    {
        // The length is passed, so curl doesn't have to search for the end of the text. The result
        // is a new buffer that must go back through curl_free, and both its allocation and release
        // are inside the timing.
        char* out = curl_easy_escape(curl, text.data(), int(text.size()));
        benchmark::DoNotOptimize(out);
        curl_free(out);
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_CurlEscape)->Unit(benchmark::kMillisecond);

void BM_CurlUnescape(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    const std::string& text = MixedText();
    char* escaped = curl_easy_escape(curl, text.data(), int(text.size()));
    // The copy lets curl's buffer be freed before timing. curl_easy_escape returns null on
    // failure, and a std::string can't be built from null, hence the empty text in that case.
    const std::string input = escaped ? escaped : "";
    curl_free(escaped);
    for (auto _ : state)
    {
        int length = 0;
        // curl writes the decoded size to length, as decoded data may contain zero bytes and its
        // end can't be found by looking for one.
        char* out = curl_easy_unescape(curl, input.data(), int(input.size()), &length);
        benchmark::DoNotOptimize(out);
        curl_free(out);
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_CurlUnescape)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
