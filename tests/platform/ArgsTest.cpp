/*
 * Checks how option tables are registered, how a command line is parsed against them, and how the
 * resulting values convert and print. Tables go into an Args first, Parse then fills it, and
 * values are read back by short or long name. Bad input does not stop parsing: it is written to
 * the log, so most tests capture the log around a call and compare its exact text as well as the
 * values. ProcessOptions acts on the parsed result by printing help or the current values.
 */
#include "platform/Args.h"
#include "platform/AppImpl.h"
#include "tests/platform/PlatformFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

// The caller owns the Args passed to ParseLine, so its values can be examined after the parse.
class ArgsTest : public LsTest::PlatformFixture
{
protected:
    // Registers the framework's and the window's tables and parses the arguments (program path
    // added); returns the log.
    std::string ParseLine(Args& args, std::vector<const char*> line, int* result = nullptr)
    {
        // Needed only to register the tables, hence no app behind it. It is gone when ParseLine
        // returns, while args stays in use.
        AppImpl impl(nullptr);
        impl.AddOptionDescriptions(args);
        line.insert(line.begin(), "bantrel");
        // Started after registration, so the returned text holds messages from Parse alone.
        StartLog();
        int r = args.Parse(int(line.size()), line.data());
        if (result) *result = r;
        return TakeLog();
    }
};

TEST_F(ArgsTest, CommandLines)
{
    // Config tells two cases apart: {""} is the default when the option is absent, one empty
    // element, while {} is the option given with no values after it.
    struct Case
    {
        std::vector<const char*> Line;
        std::string Log;
        bool FullScreen;
        bool VSync;
        const char* LaunchTo;
        std::vector<std::string> Config; // bnt.config elements
    };
    // These strings are named because the cases keep bare pointers into them; a temporary would be
    // gone before the loop runs.
    const std::string longOption = "-" + std::string(100000, 'x');
    const std::string longPositional(512, 'p');
    // The name is 511 + 2 = 513 bytes long. A cut at 512 would fall inside the last character, so
    // the log keeps 511 bytes and still reports the full 513.
    const std::string splitCharacter = "-" + std::string(511, 'x') + "\xC3\xA9";
    const std::vector<Case> cases = {
        {{"/f"}, "", true, false, "", {""}},
        {{"-FullScreen"}, "", true, false, "", {""}},
        // Names are case-sensitive.
        {{"-fullscreen"}, "Unknown option : fullscreen \n\n", false, false, "", {""}},
        {{"-launchTo"}, "Option \"launchTo\" must have arguments.\n\n", false, false, "", {""}},
        // The value is taken even when it looks like an option.
        {{"-launchTo", "-f"}, "", false, false, "-f", {""}},
        {{"-bnt.config", "logging=true", "logFile=x.log", "-sy"},
         "",
         false,
         true,
         "",
         {"logging=true", "logFile=x.log"}},
        {{"game.swf"}, "Unknown positional value \"game.swf\"\n\n", false, false, "", {""}},
        {{"-f", "-f"}, "", true, false, "", {""}},
        // Absolute paths are values, not '/' options.
        {{"-launchTo", "/abs/path.swf"}, "", false, false, "/abs/path.swf", {""}},
        {{"/launchTo", "/home/me/game.swf", "/f"}, "", true, false, "/home/me/game.swf", {""}},
        {{"-bnt.config", "a=1", "/tmp/b", "/sy"}, "", false, true, "", {"a=1", "/tmp/b"}},
        {{"/home/me/game.swf"}, "Unknown positional value \"/home/me/game.swf\"\n\n", false, false, "", {""}},
        // A list followed directly by an option is empty.
        {{"-bnt.config", "-f"}, "", true, false, "", {}},
        // Hostile lengths are logged cut, with a mark; 512 bytes still whole.
        {{longOption.c_str()},
         "Unknown option : " + std::string(512, 'x') + "...[cut: 100000 bytes] \n\n",
         false,
         false,
         "",
         {""}},
        {{longPositional.c_str()},
         "Unknown positional value \"" + std::string(512, 'p') + "\"\n\n",
         false,
         false,
         "",
         {""}},
        // The cut never splits a character: the two-byte e-acute at bytes 511-512 goes whole.
        {{splitCharacter.c_str()},
         "Unknown option : " + std::string(511, 'x') + "...[cut: 513 bytes] \n\n",
         false,
         false,
         "",
         {""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Line.empty() ? "" : c.Line[0] + std::string(" ") + std::to_string(c.Line.size()));
        Args args;
        // Starts at a value Parse is not expected to return, so a result that was not written
        // shows up.
        int result = -1;
        EXPECT_EQ(ParseLine(args, c.Line, &result), c.Log);
        // Unknown options and missing values are only logged; the result is still 0.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(args.GetBool("FullScreen"), c.FullScreen);
        // The short and the long name lead to the same value.
        EXPECT_EQ(args.GetBool("f"), c.FullScreen);
        EXPECT_EQ(args.GetBool("VSync"), c.VSync);
        EXPECT_STREQ(args.GetString("launchTo").ToCStr(), c.LaunchTo);
        Ptr<ArgValue> config = args.GetValue("bnt.config");
        // Fatal, as are the count checks, because the lines after them dereference the list and
        // read its elements.
        ASSERT_TRUE(config);
        ASSERT_EQ(config->GetCount(), c.Config.size());
        for (uint32_t i = 0; i < c.Config.size(); ++i)
            EXPECT_EQ(config->GetString(i).ToCStr(), c.Config[i]);
        // Every option but BufferFormat has a value after parsing.
        EXPECT_FALSE(args.GetValue("BufferFormat"));
        EXPECT_TRUE(args.GetValue("Minidump"));
        EXPECT_TRUE(args.GetValue("DynamicShaders"));
    }
}

// Parse only reports the request. Printing the help is left to ProcessOptions, which returns false
// so that the caller does not go on to start.
TEST_F(ArgsTest, HelpSwitchIsReported)
{
    Args args;
    int result = -1;
    ParseLine(args, {"-help"}, &result);
    EXPECT_EQ(result, Args::Parse_HelpRequested);
    // A different object from the one that registered the tables: the descriptions are held by
    // args.
    AppImpl impl(nullptr);
    StartLog();
    EXPECT_FALSE(impl.ProcessOptions(args, result));
    std::string log = TakeLog();
    EXPECT_NE(log.find("-help       : Print command line options.\n\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-bnt.config : A list of key=value pairs to pass into the game\n\n"),
              std::string::npos);
    EXPECT_NE(log.find("-dynshader  : Dynamically initialize shaders as they are used."), std::string::npos);
}

TEST_F(ArgsTest, PrintListsEveryOption)
{
    Args args;
    // "%s" and "%n" in a value would be conversions if a value ever reached a format.
    ParseLine(args, {"-print", "-launchTo", "%s%n%d.swf", "-bnt.config", "a=1", "b=2"});
    AppImpl impl(nullptr);
    StartLog();
    EXPECT_TRUE(impl.ProcessOptions(args, 0));
    std::string log = TakeLog();
    // Shows the three kinds of empty-looking output: BufferFormat has no value at all, Minidump
    // has an empty one, and an unset flag reads false. List elements are joined with spaces.
    const char* expected[] = {
        "Help                           : false \n\n",
        "Print                          : true \n\n",
        "BufferFormat                   : Value is not set \n\n",
        "launchTo                       : %s%n%d.swf \n\n",
        "bnt.config                     : a=1 b=2 \n\n",
        "Minidump                       :  \n\n",
    };
    for (const char* line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    // One line per option of both tables: ten, the shader option and seven.
    size_t lines = 0;
    // Counts the separators between name and value. This equals the number of options only while
    // no value contains " : " itself, which holds for the line parsed above.
    for (size_t p = log.find(" : "); p != std::string::npos; p = log.find(" : ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 18u);
}

TEST_F(ArgsTest, RegistrationWarningsAndDefaults)
{
    // The row of nulls ends the table, as no count is passed. The nameless row has an empty short
    // name and not a null one, so it is reported and reading goes on to the rows after it.
    const ArgDesc table[] = {
        {"--- Options ---", nullptr, Arg_Heading, nullptr, nullptr},
        {"n", "Number", Arg_Value | Arg_Int | Arg_Mandatory, nullptr, "A number."},
        {"n", "Other", Arg_Flag | Arg_Bool, "", "Duplicate short name."},
        {"x", "Number", Arg_Flag | Arg_Bool, "", "Duplicate long name."},
        {"", nullptr, Arg_Flag | Arg_Bool, "", "Nameless."},
        {"r", "Rate", Arg_Value | Arg_Float, "2.5", "A rate."},
        {"in", "Input", Arg_Value | Arg_String | Arg_Positional, nullptr, "The input."},
        {"b", "Bool", Arg_Value | Arg_Bool, "yes", nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr},
    };
    Args args;
    StartLog();
    args.AddOptionDescriptions(table);
    // The first description wins: a clash in either the short or the long name drops the whole
    // later row, so "x" is not registered either.
    EXPECT_EQ(TakeLog(),
              "Warning: Argument description \"n\" already exists. Skipped.\n\n"
              "Warning: Argument description \"Number\" already exists. Skipped.\n\n"
              "Warning: Argument description does not have a pName nor a long pName. Skipped.\n\n");
    // "p" takes the place of the program path. "in.swf" belongs to no option and goes to the
    // positional Input.
    const char* line[] = {"p", "in.swf", "-n", "12abc"};
    StartLog();
    EXPECT_EQ(args.Parse(4, line), 0);
    // One bad value gives three messages: the conversion fails, the option is reported, and since
    // nothing was stored the mandatory check fails too. Parse returns 0 all the same.
    EXPECT_EQ(TakeLog(), "Error: Cannot convert \"12abc\" to integer\n\n"
                         "Cannot parse parameter for \"n\" \n\n"
                         "Mandatory option \"n\" or \"Number\" is not found \n\n");
    EXPECT_FALSE(args.GetValue("Number"));
    EXPECT_STREQ(args.GetString("Input").ToCStr(), "in.swf");
    // Rate is not on the line, so its default text "2.5" is converted to the declared type.
    EXPECT_FLOAT_EQ(args.GetValue("r")->GetFloat(), 2.5f);
    // A bool built from anything but "true" is false and reads "false".
    EXPECT_FALSE(args.GetValue("Bool")->GetBool());
    EXPECT_STREQ(args.GetString("Bool").ToCStr(), "false");

    StartLog();
    args.PrintHelp();
    // Options without a description, here Bool, are left out of the help. The positional one is
    // shown by its place, not its name.
    EXPECT_EQ(TakeLog(), "--- Options ---\n\n"
                         "-n          : A number.\n\n"
                         "-r          : A rate.\n\n"
                         "<pos1>      : The input.\n\n");
}

TEST_F(ArgsTest, ValueConversions)
{
    StartLog();
    // The prefix picks the base: "0x10" is hexadecimal 16 and "010" is octal 8.
    EXPECT_EQ(MakeArgValue("0x10", Arg_Int)->GetInt(), 16);
    EXPECT_EQ(MakeArgValue("010", Arg_Int)->GetInt(), 8);
    EXPECT_STREQ(MakeArgValue("-42", Arg_Int)->GetString().ToCStr(), "-42");
    // A failed conversion gives a null pointer. Too large a number and trailing characters are
    // logged; a null text or a missing type is refused silently, so the log below has two lines.
    EXPECT_FALSE(MakeArgValue("99999999999", Arg_Int));
    EXPECT_FALSE(MakeArgValue("1.5x", Arg_Float));
    EXPECT_FALSE(MakeArgValue(nullptr, Arg_String));
    EXPECT_FALSE(MakeArgValue("x", 0));
    EXPECT_EQ(TakeLog(), "Error: Cannot convert \"99999999999\" to integer\n\n"
                         "Error: Cannot convert \"1.5x\" to float\n\n");

    Ptr<ArgValue> f = MakeArgValue("-2.75", Arg_Float);
    // The fraction is dropped toward zero, so -2.75 becomes -2 and not -3.
    EXPECT_EQ(f->GetInt(), -2);
    EXPECT_TRUE(f->GetBool());
    // Converting NaN to an integer is undefined in C++, so it has to be caught and turned into 0.
    EXPECT_EQ(MakeArgValue("nan", Arg_Float)->GetInt(), 0);
    Ptr<ArgValue> t = MakeArgValue("true", Arg_Bool);
    EXPECT_EQ(t->GetInt(), 1);
    // A string is read as a number on request; an empty one counts as false.
    EXPECT_EQ(MakeArgValue("12", Arg_String)->GetInt(), 12);
    EXPECT_FALSE(MakeArgValue("", Arg_String)->GetBool());
}

TEST_F(ArgsTest, ListIndexesAreChecked)
{
    ArgValueList list;
    list.Add(MakeArgValue("7", Arg_Int));
    list.Add(Ptr<ArgValue>()); // a failed conversion leaves an empty element
    // The empty element still counts, so values keep the index of their place on the line.
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetInt(0), 7);
    EXPECT_EQ(list.GetInt(1), 0);
    // Index 2 is one past the end. It reads as 0, just like the empty element at 1, so callers
    // cannot tell the two apart by value and need GetCount.
    EXPECT_EQ(list.GetInt(2), 0);
    EXPECT_FALSE(list.GetBool(100));
    EXPECT_FLOAT_EQ(list.GetFloat(5), 0.0f);
    EXPECT_STREQ(list.GetString(3).ToCStr(), "");
}

} // namespace
