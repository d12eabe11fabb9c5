// The flash.net URL classes on a movie of the movie root: URLRequest's fields and header rule,
// URLVariables' decoding and encoding, URLLoader's fields, its completion operations and loads of
// files through the movie's queue.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/load/States.h"
#include "tests/net/TestPki.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/UrlTestServer.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace PlayerTest
{
namespace
{

namespace fs = std::filesystem;
using Lodestone::String;

// Events the recording listener saw: "type" or "type:text" for error events.
std::vector<std::string>* gEvents = nullptr;

// Installed as a listener by Listen. It reads the event's properties by name, as a script would,
// and appends one line to the running test's list. Calls outside a test, when gEvents is null, or
// without an event object are ignored.
void RecordEvent(const AS3::ThunkInfo&, AS3::VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    AS3::Object* event = argc ? AS3::Classes::ObjectOf(argv[0]) : nullptr;
    if (!gEvents || !event) return;
    const AS3::Multiname type(&vm.GetPublicNamespace(),
                              Value::ConstructString(vm.GetStringManager().CreateConstString("type")));
    const AS3::Multiname text(&vm.GetPublicNamespace(),
                              Value::ConstructString(vm.GetStringManager().CreateConstString("text")));
    Value t, x;
    (void)event->GetProperty(type, t);
    Lodestone::Fx::ASString s = vm.GetStringManager().CreateEmptyString();
    std::string line = t.ToString(s) ? s.ToCStr() : "?";
    // Only events with a String text property get the suffix, so a progress event is recorded as
    // "progress" and an error as "ioError:Can't open x".
    if (event->GetProperty(text, x) && x.IsString() && x.ToString(s)) line += std::string(":") + s.ToCStr();
    gEvents->push_back(line);
}

// Listen stores the address of this object in a Value, so it must outlive every listener, hence
// the file scope.
const AS3::ThunkInfo Recorder = {RecordEvent, nullptr, "record", nullptr, AS3::Classes::RestMethod(0),
                                 nullptr};

// Gives each test a file opener, a directory of its own and an event list that RecordEvent reaches
// through gEvents, since a thunk has no access to the fixture.
class URLClassesTest : public PlayerClassesFixture
{
protected:
    // The base runs first because TheLoader and Movie come from it.
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        Lodestone::Ptr<Lodestone::Fx::FileOpener> opener;
        opener.Adopt(new Lodestone::Fx::FileOpener());
        TheLoader->SetState(Lodestone::Fx::State_FileOpener, opener.GetPtr());
        Movie->SetState(Lodestone::Fx::State_FileOpener, opener.GetPtr());
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's files.
        Dir = fs::temp_directory_path() / ("ls-urlclasses-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        gEvents = &Events;
    }
    void TearDown() override
    {
        // Cleared before the base teardown, so an event raised while the movie goes away is
        // dropped by RecordEvent.
        gEvents = nullptr;
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed removal cannot keep the base
        // teardown from running.
        fs::remove_all(Dir, ignored);
        PlayerClassesFixture::TearDown();
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const fs::path p = Dir / name;
        // Binary mode keeps the bytes unchanged. The temporary stream closes at the end of the
        // statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // The pairs of a URLVariables as "name=value;" in name order, values shown byte for byte.
    std::string Pairs(const Value& vars)
    {
        // The map gives a fixed order, so expectations do not depend on the order in which the
        // object enumerates its properties.
        std::map<std::string, std::string> sorted;
        AS3::Object* o = AS3::Classes::ObjectOf(vars);
        // A value that is no object is returned as its text, so a failed comparison shows what was
        // there instead.
        if (!o) return Text(vars);
        // Index 0 means both "before the first property" on the way in and "no more" on the way
        // out.
        for (uint64_t i = o->GetNextDynPropIndex(0); i != 0; i = o->GetNextDynPropIndex(i))
        {
            Value name, value;
            o->GetNextPropertyName(name, i);
            o->GetNextPropertyValue(value, i);
            sorted[Text(name)] = Text(value);
        }
        std::string out;
        for (const auto& [n, v] : sorted)
            out += n + "=" + v + ";";
        return out;
    }
    // The recorder listening to types on target.
    void Listen(const Value& target, std::initializer_list<const char*> types)
    {
        Value f;
        // The function value is built by hand: the thunk flag, the pointer to Recorder and a
        // zeroed second word.
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &Recorder;
        f.GetPayload().W1.Bits = 0;
        for (const char* type : types)
            Call(target, "addEventListener", {Str(type), f});
    }
    // Null when the value holds no object or an object of another class.
    AS3::instance::URLLoader* LoaderOf(const Value& v)
    {
        return dynamic_cast<AS3::instance::URLLoader*>(AS3::Classes::ObjectOf(v));
    }

    fs::path Dir;
    std::vector<std::string> Events;
};

TEST_F(URLClassesTest, RequestDefaultsAndConstructorText)
{
    const Value plain = New("flash.net.URLRequest");
    EXPECT_EQ(Text(Get(plain, "url")), "");
    EXPECT_EQ(Text(Get(plain, "method")), "GET");
    EXPECT_EQ(Text(Get(plain, "contentType")), "");
    EXPECT_TRUE(Get(plain, "data").IsUndefined());
    const Value headers = Get(plain, "requestHeaders");
    ASSERT_NE(AS3::Classes::AsArray(headers), nullptr);
    EXPECT_EQ(AS3::Classes::AsArray(headers)->GetStorage().GetLength(), 0u);
    // Each request has its own array.
    EXPECT_NE(AS3::Classes::ObjectOf(Get(New("flash.net.URLRequest"), "requestHeaders")),
              AS3::Classes::ObjectOf(headers));

    // An explicit null is converted to the text "null", whereas a missing argument leaves the url
    // empty, as checked above.
    EXPECT_EQ(Text(Get(New("flash.net.URLRequest", {Null()}), "url")), "null");
    EXPECT_EQ(Text(Get(New("flash.net.URLRequest", {Num(1.5)}), "url")), "1.5");
    // The method is kept as written.
    Set(plain, "method", Str("post"));
    EXPECT_EQ(Text(Get(plain, "method")), "post");

    const Value header = New("flash.net.URLRequestHeader", {Str("X-A"), Str("1")});
    EXPECT_EQ(Text(Get(header, "name")), "X-A");
    EXPECT_EQ(Text(Get(header, "value")), "1");
    EXPECT_EQ(Text(Get(ClassOf("flash.net.URLRequestMethod"), "OPTIONS")), "OPTIONS");
    EXPECT_EQ(Text(Get(ClassOf("flash.net.URLLoaderDataFormat"), "VARIABLES")), "variables");

    // Empties the log, so the exact comparison below sees only the message of this one getter.
    TakeLog();
    // An unimplemented getter still returns a value, which reads as empty text, and reports itself
    // in the log rather than throwing.
    EXPECT_EQ(Text(Get(plain, "userAgent")), "");
    EXPECT_EQ(TakeLog(), "The method URLRequest::userAgentGet() is not implemented\n");
    Set(plain, "followRedirects", Bool(true));
    EXPECT_EQ(TakeLog(), "The method URLRequest::followRedirectsSet() is not implemented\n");
}

TEST_F(URLClassesTest, RequestHeadersTakeOnlyArraysOfHeaders)
{
    const Value request = New("flash.net.URLRequest");
    const Value first = Get(request, "requestHeaders");
    const Value good = New("Array", {New("flash.net.URLRequestHeader", {Str("A"), Str("1")})});
    // One real header and one string: a single wrong element is enough to have the whole array
    // refused.
    const Value bad = New("Array", {New("flash.net.URLRequestHeader"), Str("B: 2")});

    Set(request, "requestHeaders", bad);
    // The refusal is silent. The property still holds the very same array object as before.
    EXPECT_EQ(AS3::Classes::ObjectOf(Get(request, "requestHeaders")), AS3::Classes::ObjectOf(first));
    Set(request, "requestHeaders", good);
    EXPECT_EQ(AS3::Classes::ObjectOf(Get(request, "requestHeaders")), AS3::Classes::ObjectOf(good));
    Set(request, "requestHeaders", Null());
    EXPECT_TRUE(Get(request, "requestHeaders").IsNull());
    // One check covers the three assignments above: neither the refused array nor null raised an
    // error.
    EXPECT_EQ(Take(), Thrown{});

    // What the load queue reads of it.
    Set(request, "requestHeaders", good);
    Set(request, "data", New("flash.net.URLVariables", {Str("a=1")}));
    // From here the request is read through its C++ operations instead of its script properties.
    auto* ops = dynamic_cast<AS3::instance::URLRequest*>(AS3::Classes::ObjectOf(request));
    ASSERT_NE(ops, nullptr);
    Lodestone::Array<AS3::instance::URLRequestOperations::Header> list;
    ops->GetRequestHeaders(&list);
    ASSERT_EQ(list.GetSize(), 1u);
    EXPECT_STREQ(list[0].Name.ToCStr(), "A");
    EXPECT_STREQ(list[0].Value.ToCStr(), "1");
    String body;
    // The return value tells which kind of data the request carries, and the body receives the
    // variables in encoded form.
    EXPECT_EQ(ops->GetData(&body), AS3::instance::URLRequestOperations::Data_Variables);
    EXPECT_STREQ(body.ToCStr(), "a=1");
}

TEST_F(URLClassesTest, DecodeReadsPairsCharacterByCharacter)
{
    // The less obvious rows: in "a=1&&b" the empty piece between the ampersands becomes a pair
    // with an empty name, while a trailing "&" adds nothing and "=v" is dropped. In "x=%41%4" the
    // first escape gives 'A' and the second, ended after one digit, gives the byte 4. A character
    // that is no hex digit is swallowed with its escape, so "%zq" and "%4zq" both leave "q". "%00"
    // adds no character.
    const struct
    {
        const char* Source;
        std::string Pairs;
    } cases[] = {
        {"a=1&b=2", "a=1;b=2;"},
        {"a=1&&b", "=;a=1;b=;"},
        {"a=1&", "a=1;"},
        {"k=a=b", "k=a=b;"},
        {"x=a+b", "x=a+b;"},
        {"x=%41%4", "x=A\x04;"},
        {"x=%zq", "x=q;"},
        {"x=%4zq", "x=q;"},
        {"x=%00yz", "x=yz;"},
        {"x=%", "x=;"},
        {"x=a\rb", "x=a\nb;"},
        {"a=1&a=2", "a=2;"},
        {"%E9=1", "\xE9=1;"}, // the raw byte is kept
        {"=v", ""},
        {"", ""},
        {"n=\xC3", "n=\xEF\xBF\xBD;"}, // a cut character reads as U+FFFD
        {"\xE2\x82\xAC=\xFF", "\xE2\x82\xAC=\xEF\xBF\xBD;"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Source);
        const Value vars = New("flash.net.URLVariables", {Str(c.Source)});
        EXPECT_EQ(Pairs(vars), c.Pairs);
    }
    // Null becomes the text "null", which has no "=" and so decodes to a name with an empty value.
    EXPECT_EQ(Pairs(New("flash.net.URLVariables", {Null()})), "null=;");
    EXPECT_EQ(Pairs(New("flash.net.URLVariables")), "");
    const Value vars = New("flash.net.URLVariables", {Str("a=1")});
    // Decoding into an object that already has pairs overwrites a and adds b, just as a repeated
    // name within one source keeps the last value.
    Call(vars, "decode", {Str("a=2&b=3")});
    EXPECT_EQ(Pairs(vars), "a=2;b=3;");
}

TEST_F(URLClassesTest, ToStringEscapesNamesAndValuesApart)
{
    // Names and values follow different rules. The characters . - * stay as they are in a name but
    // become %2E %2D %2A in a value, which is why the number 1.5 comes out as 1%2E5. In names,
    // U+00E9 is written as the single byte %E9, while U+20AC is written as its three UTF-8 bytes.
    const struct
    {
        const char* Name;
        Value Val;
        const char* Text;
    } cases[] = {
        {"a", Str("b c"), "a=b%20c"},
        {"a", Num(1.5), "a=1%2E5"},
        {"\xC3\xA9", Str("x"), "%E9=x"},
        {"\xE2\x82\xAC", Str("x"), "%E2%82%AC=x"},
        {"n.-*_~!'()", Str(".-*_@/"), "n.-*_~!'()=%2E%2D%2A_@%2F"},
        {"a b&c=", Str("&="), "a%20b%26c%3D=%26%3D"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Text);
        const Value vars = New("flash.net.URLVariables");
        Set(vars, c.Name, c.Val);
        EXPECT_EQ(Text(Call(vars, "toString")), c.Text);
    }
    EXPECT_EQ(Text(Call(New("flash.net.URLVariables"), "toString")), "");
    const Value two = New("flash.net.URLVariables", {Str("a=1&b=2")});
    const std::string text = Text(Call(two, "toString"));
    // The order in which the pairs are enumerated is not fixed, so both orders pass.
    EXPECT_TRUE(text == "a=1&b=2" || text == "b=2&a=1") << text;
}

TEST_F(URLClassesTest, LoaderFieldsAndRefusals)
{
    const Value loader = New("flash.net.URLLoader");
    EXPECT_EQ(Text(Get(loader, "dataFormat")), "text");
    EXPECT_EQ(Number(Get(loader, "bytesLoaded")), 0);
    EXPECT_EQ(Number(Get(loader, "bytesTotal")), 0);
    EXPECT_TRUE(Get(loader, "data").IsUndefined());
    Set(loader, "dataFormat", Str("BINARY"));
    EXPECT_FALSE(LoaderOf(loader)->IsBinaryFormat()); // case matters
    // An unknown name does not fall back to text. It has a format value of its own, and a finished
    // load then leaves data undefined, as LoadsFilesThroughTheQueue shows.
    EXPECT_EQ(LoaderOf(loader)->GetDataFormat(), AS3::instance::URLLoaderOperations::Format_Other);

    // A null request has no fields to read.
    Call(loader, "load", {Null()});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 2007}));
    (void)New("flash.net.URLLoader", {Null()});
    // The constructor treats null as no request at all, unlike load, which has just thrown for it.
    EXPECT_EQ(Take(), Thrown{});

    TakeLog();
    Call(loader, "close");
    EXPECT_EQ(TakeLog(), "The method URLLoader::close() is not implemented\n");
    Call(New("flash.net.URLStream"), "readInt");
    // Looks only for the method name, so the wording of the message is left open here.
    EXPECT_NE(TakeLog().find("readInt"), std::string::npos);
}

// Calls the loader's C++ operations directly, with no load and no queue, to check each one's
// effect on the script properties. Each setter replaces the data the previous one left.
TEST_F(URLClassesTest, CompletionOperationsSetData)
{
    const Value loader = New("flash.net.URLLoader");
    AS3::instance::URLLoader* ops = LoaderOf(loader);
    ASSERT_NE(ops, nullptr);

    ops->SetTextData(String("t\xC3\xA9xt"));
    EXPECT_EQ(Text(Get(loader, "data")), "t\xC3\xA9xt");
    // The leading zero byte shows that the given length counts, not a terminator: the array must
    // hold 3 bytes.
    const uint8_t bytes[] = {0, 1, 2};
    ops->SetBinaryData(bytes, 3);
    AS3::instance::ByteArray* array = AS3::Classes::AsByteArray(Get(loader, "data"));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetLength(), 3u);
    // The array is left at its start, so a script can read it without seeking first.
    EXPECT_EQ(Number(Get(Get(loader, "data"), "position")), 0);
    ops->SetVariablesData(String("a=1&b=x+y"));
    EXPECT_EQ(Pairs(Get(loader, "data")), "a=1;b=x+y;");

    // Without listeners no event is made and nothing is raised, ioError included.
    ops->DispatchOpenEvent();
    ops->DispatchProgressEvent(5, 9);
    ops->DispatchCompleteEvent();
    ops->DispatchIOErrorText("Can't open x");
    EXPECT_EQ(Take(), Thrown{});
    // DispatchProgressEvent(5, 9) only concerns the event. The loader's own counters are not set
    // from its arguments.
    EXPECT_EQ(Number(Get(loader, "bytesLoaded")), 0);
}

TEST_F(URLClassesTest, CutKeepsWholeCharacters)
{
    // This prefix is 11 bytes and each character added below is 2, so a cut between characters
    // always falls an even number of bytes after 11.
    std::string text = "Can't open ";
    for (int i = 0; i < 1000; ++i)
        text += "\xC3\xA9";
    // Limit 1023 leaves 1012 bytes after the prefix, an even number, so nothing more is lost.
    // Limit 1024 leaves 1013 and falls back to 1023. Limit 12 falls back to 11, and 11 keeps just
    // the prefix.
    for (size_t limit : {size_t(1023), size_t(1024), size_t(12), size_t(11)})
    {
        const std::string_view cut = AS3::Classes::CutAtCharacter(text, limit);
        EXPECT_LE(cut.size(), limit);
        // With two-byte characters at most one byte below the limit may be given up.
        EXPECT_GE(cut.size() + 1, limit);
        EXPECT_EQ((cut.size() - 11) % 2, 0u) << limit;
    }
    // A text cut elsewhere loses its partial last character only.
    const struct
    {
        std::string In, Out;
    } tails[] = {
        {"ab\xC3", "ab"},         {"ab\xC3\xA9", "ab\xC3\xA9"},
        {"a\xE2\x82", "a"},       {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},
        {"\x80\x80", "\x80\x80"}, {"", ""},
    };
    // The limit is far above these lengths, so this shows that an incomplete tail is removed even
    // when the limit cuts nothing. Continuation bytes with no lead byte before them are kept as
    // they are.
    for (const auto& t : tails)
        EXPECT_EQ(std::string(AS3::Classes::CutAtCharacter(t.In, 1023)), t.Out);
}

TEST_F(URLClassesTest, LoadsFilesThroughTheQueue)
{
    const struct
    {
        const char* Format;
        std::string Bytes;
        std::string Data;
    } cases[] = {
        {"text", "hello", "hello"},
        {"variables", "a=1&b=2", "a=1;b=2;"},
        {"binary", std::string("\0\1\2", 3), "3"},
        {"other", "hello", "undefined"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Format);
        const std::string path = WriteFile(c.Format, c.Bytes);
        const Value request = New("flash.net.URLRequest", {Str(path.c_str())});
        const Value loader = New("flash.net.URLLoader");
        Set(loader, "dataFormat", Str(c.Format));
        Call(loader, "load", {request});
        // load only queues the request. The file is read and data set when ProcessLoadQueue runs.
        EXPECT_TRUE(Get(loader, "data").IsUndefined()) << "nothing during the call";
        Movie->ProcessLoadQueue();
        const Value data = Get(loader, "data");
        if (std::string(c.Format) == "variables")
            EXPECT_EQ(Pairs(data), c.Data);
        else if (std::string(c.Format) == "binary")
            EXPECT_EQ(AS3::Classes::AsByteArray(data)
                          ? std::to_string(AS3::Classes::AsByteArray(data)->GetLength())
                          : Text(data),
                      c.Data);
        else
            EXPECT_EQ(Text(data), c.Data);
        EXPECT_EQ(Take(), Thrown{});
    }
    // A constructor given a request loads it; a missing file leaves data as it was.
    const std::string missing = (Dir / "missing.txt").string();
    const Value loader = New("flash.net.URLLoader", {New("flash.net.URLRequest", {Str(missing.c_str())})});
    // The failed load has no listener for its ioError, and that must not surface as a thrown error
    // either.
    Movie->ProcessLoadQueue();
    EXPECT_TRUE(Get(loader, "data").IsUndefined());
    EXPECT_EQ(Take(), Thrown{});
    const std::string path = WriteFile("c", "ctor");
    const Value loaded = New("flash.net.URLLoader", {New("flash.net.URLRequest", {Str(path.c_str())})});
    Movie->ProcessLoadQueue();
    EXPECT_EQ(Text(Get(loaded, "data")), "ctor");
}

TEST_F(URLClassesTest, EventsOfALoadAndOfAFailure)
{
    const std::string path = WriteFile("four", "1234");
    const Value loader = New("flash.net.URLLoader");
    Listen(loader, {"open", "progress", "complete", "ioError"});
    Call(loader, "load", {New("flash.net.URLRequest", {Str(path.c_str())})});
    TakeLog();
    // close only logs, so the load queued above is not cancelled and its events are still expected
    // below.
    Call(loader, "close");
    EXPECT_EQ(TakeLog(), "The method URLLoader::close() is not implemented\n");
    EXPECT_TRUE(Events.empty()) << "no event during load";
    Movie->ProcessLoadQueue();
    // The order is part of the check, and a small file produces a single progress event.
    EXPECT_EQ(Events, (std::vector<std::string>{"open", "progress", "complete"}));
    EXPECT_EQ(Number(Get(loader, "bytesLoaded")), 4);
    EXPECT_EQ(Number(Get(loader, "bytesTotal")), 4);

    // A missing file: only ioError; a long name of two-byte characters is cut between characters.
    std::string name = (Dir / "").string();
    // The name alone takes 2000 bytes, more than the 1023 the error text may hold, so the message
    // has to be cut.
    for (int i = 0; i < 1000; ++i)
        name += "\xC3\xA9";
    Events.clear();
    Call(loader, "load", {New("flash.net.URLRequest", {Str(name.c_str())})});
    Movie->ProcessLoadQueue();
    ASSERT_EQ(Events.size(), 1u);
    const std::string& e = Events[0];
    EXPECT_EQ(e.rfind("ioError:Can't open ", 0), 0u) << e;
    // Drops the 8 characters of "ioError:" that RecordEvent put in front, leaving the event's own
    // text.
    const std::string text = e.substr(8);
    EXPECT_LE(text.size(), 1023u);
    // Cutting again with the same limit must change nothing. Had the text ended inside a
    // character, this call would shorten it.
    EXPECT_EQ(AS3::Classes::CutAtCharacter(text, 1023).size(), text.size()) << "ends on a whole character";
    // The loader is the one that loaded "1234" above, so a failed second load must not clear the
    // earlier result.
    EXPECT_EQ(Text(Get(loader, "data")), "1234") << "a failure keeps the data";
}

TEST_F(URLClassesTest, HttpLoadsSendTheMethodAsWrittenUpperCased)
{
    LsTest::UrlTestServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string echo = server.Url("/echo");
    const Value loader = New("flash.net.URLLoader");
    Listen(loader, {"complete", "ioError"});

    const Value post = New("flash.net.URLRequest", {Str(echo.c_str())});
    Set(post, "method", Str("post"));
    Set(post, "data", New("flash.net.URLVariables", {Str("a=1&b=x y")}));
    Call(loader, "load", {post});
    Movie->ProcessLoadQueue();
    EXPECT_EQ(Events, (std::vector<std::string>{"complete"}));
    const std::string body = Text(Get(loader, "data"));
    // The echoed body shows the variables in their encoded form, with the space as %20, in either
    // order.
    EXPECT_TRUE(body == "a=1&b=x%20y" || body == "b=x%20y&a=1") << body;
    Json::Value report;
    ASSERT_TRUE(server.NextRequest(&report));
    // The method was set as "post". The request keeps that spelling in its property, and the upper
    // case appears only in what is sent.
    EXPECT_EQ(report["method"].asString(), "POST");

    // HEAD has no load method: the load fails without a request.
    Events.clear();
    const Value head = New("flash.net.URLRequest", {Str(echo.c_str())});
    Set(head, "method", Str("HEAD"));
    Call(loader, "load", {head});
    Movie->ProcessLoadQueue();
    ASSERT_EQ(Events.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the message is free.
    EXPECT_EQ(Events[0].rfind("ioError:Can't open ", 0), 0u) << Events[0];
}

TEST_F(URLClassesTest, HttpsLoadsOnlyFromTrustedServers)
{
    const testpki::Pki pki;
    LsTest::ScopedEnv env;
    // Set before any load, so that the test CA is the trusted root: the first certificate chains
    // to it and the rogue one does not.
    env.Set("SSL_CERT_FILE", pki.caFile);
    const struct
    {
        const char* Name;
        std::string Cert, Key;
        std::string Event;
    } cases[] = {
        {"signed by the test CA", pki.certFile, pki.keyFile, "complete"},
        {"untrusted", pki.rogueCertFile, pki.rogueKeyFile, "ioError"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each case starts its own TLS server, because the certificate is fixed when the server
        // starts.
        LsTest::UrlTestServer server({"--tls", c.Cert, c.Key}, true);
        ASSERT_NE(server.Port(), 0);
        // TLS compares the host in the URL with the names in the certificate, so the URL is built
        // with localhost explicitly.
        const std::string url = server.Url("/get", "localhost");
        const Value loader = New("flash.net.URLLoader");
        Listen(loader, {"complete", "ioError"});
        // Both cases share the fixture's list, so the events of the previous one are removed
        // before this load.
        Events.clear();
        Call(loader, "load", {New("flash.net.URLRequest", {Str(url.c_str())})});
        Movie->ProcessLoadQueue();
        ASSERT_EQ(Events.size(), 1u);
        // Compares only the leading part, since an ioError entry goes on with its message text.
        EXPECT_EQ(Events[0].substr(0, c.Event.size()), c.Event);
        if (c.Event == "complete") EXPECT_EQ(Text(Get(loader, "data")), "hello from get");
    }
}

} // namespace
} // namespace PlayerTest
