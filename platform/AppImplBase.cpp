/*
 * Turns the framework's command-line options into window and run-loop settings.
 * AddOptionDescriptions registers the option tables with an Args object, which has to happen
 * before that object parses a command line, because parsing looks names up among the registered
 * ones. ProcessOptions then turns the parse result into a go or stop answer, and
 * ApplyViewConfigOptions writes the parsed values into a ViewConfig. GetThreadingMode reads the
 * ParsedArgs member rather than a passed object, so it depends on that member having been parsed.
 */
#include "platform/AppImplBase.h"

#include "services/Logger.h"

#include <cctype>
#include <cstdlib>

namespace Lodestone::Platform
{

namespace
{

// The entry with ArgType 0 ends the table; the reader gets no length. The null default of
// BufferFormat leaves that option without a value when it is not given, which is how
// ApplyViewConfigOptions knows to leave the bit depths alone.
constexpr ArgDesc kFrameworkOptions[] = {
    {"help", "Help", Arg_Flag | Arg_Bool, "", "Print command line options."},
    {"print", "Print", Arg_Flag | Arg_Bool, "", "Print argument values after command line parsing."},
    {"mt", "MultiThreaded", Arg_Flag | Arg_Bool, "", "Force multi-threaded rendering."},
    {"st", "SingleThreaded", Arg_Flag | Arg_Bool, "", "Force single-threaded rendering."},
    {"f", "FullScreen", Arg_Flag | Arg_Bool, "", "Run in full-screen mode."},
    {"sy", "VSync", Arg_Flag | Arg_Bool, "", "Enable vertical synchronization."},
    {"fmt", "BufferFormat", Arg_Value | Arg_String, nullptr,
     "Requested backbuffer format, in the form: C<bits>D<bits>S<bits>, the default (if available) is "
     "C32D24S8. The requested buffer format is not available, the default for the Platform will be used."},
    {"sw", "SoftwareRender", Arg_Flag | Arg_Bool, "",
     "Creates a software renderer instead of a hardware one (if available)."},
    {"wd", "WatchDog", Arg_Flag | Arg_Bool, "",
     "Runs the watchdog thread, and crashes the application if it is not serviced."},
    {"deferred", "DeferredCtx", Arg_Flag | Arg_Bool, "",
     "Enable the use of a deferred context, hardware supported if available, software otherwise."},
    {nullptr, nullptr, 0, nullptr, nullptr},
};

constexpr ArgDesc kPrecompileShadersOption[] = {
    {"preshader", "PrecompileShaders", Arg_Flag | Arg_Bool, "",
     "Precompiles/initializes shaders on startup. By default, shaders are initialized only when they are "
     "referenced."},
    {nullptr, nullptr, 0, nullptr, nullptr},
};

constexpr ArgDesc kDynamicShadersOption[] = {
    {"dynshader", "DynamicShaders", Arg_Flag | Arg_Bool, "",
     "Dynamically initialize shaders as they are used. By default, shaders are all initialized on startup."},
    {nullptr, nullptr, 0, nullptr, nullptr},
};

// Reads letter-number groups such as C32D24S8 into the colour, depth and stencil bits.
void ApplyBufferFormat(ViewConfig& config, const char* text)
{
    // Longer digit runs are cut to what an int can hold.
    constexpr size_t kMaxDigits = 9;
    char digits[kMaxDigits + 1];
    size_t count = 0;
    char letter = 0;
    auto close = [&]()
    {
        // A letter followed directly by another letter closes with no digits, which atoi reads as
        // 0: CD24 sets ColorBits to 0 and DepthBits to 24. The number after any letter other than
        // C, D or S is dropped.
        digits[count] = '\0';
        int32_t value = std::atoi(digits);
        if (letter == 'C')
            config.ColorBits = value;
        else if (letter == 'D')
            config.DepthBits = value;
        else if (letter == 'S')
            config.StencilBits = value;
        count = 0;
    };
    for (const char* p = text; *p; ++p)
    {
        const bool last = p[1] == '\0';
        if (std::isdigit(static_cast<unsigned char>(*p)))
        {
            if (count < kMaxDigits) digits[count++] = *p;
            // The last group has no following letter to close it, so its final digit does. In
            // C32D24S8 the D stores 32, the S stores 24 and the closing 8 is stored here.
            if (last && letter) close();
            continue;
        }
        // Digits before the first letter belong to no group.
        if (letter)
            close();
        else
            count = 0;
        letter = char(std::toupper(static_cast<unsigned char>(*p)));
        // A letter at the very end opens a group that never closes.
    }
}

} // namespace

void AppImplBase::AddOptionDescriptions(Args& args)
{
    args.AddOptionDescriptions(kFrameworkOptions);
    // Registers just the option that reverses this platform's default.
    args.AddOptionDescriptions(IsDynamicShaderDefault() ? kPrecompileShadersOption : kDynamicShadersOption);
}

void AppImplBase::SetFrameTime(float seconds)
{
    // NaN fails the comparison too and becomes 0.
    FrameTime = seconds > 0.0f ? seconds : 0.0f;
    // Whole milliseconds: 1/60 s paces at 16000 microseconds. Absurd periods stop at about 11 days.
    const double ms = double(FrameTime) * 1000.0;
    FrameTimeMicros = uint64_t(ms < 1e9 ? ms : 1e9) * 1000;
}

uint32_t AppImplBase::GetThreadingMode()
{
    uint32_t mode = 2;
    // SingleThreaded wins when both are given. With WatchDog as well, the result is 0x1001.
    if (ParsedArgs.GetBool("SingleThreaded"))
        mode = 1;
    else if (ParsedArgs.GetBool("MultiThreaded"))
        mode = 0;
    if (ParsedArgs.GetBool("WatchDog")) mode |= 0x1000;
    return mode;
}

bool AppImplBase::ProcessOptions(Args& args, int parseResult)
{
    if (parseResult != 0)
    {
        args.PrintHelp();
        return false;
    }
    if (args.GetBool("Print")) args.PrintValues();
    return true;
}

void AppImplBase::ApplyViewConfigOptions(ViewConfig& config, const Args& args)
{
    if (args.GetBool("FullScreen")) config.Flags |= View_FullScreen;
    if (args.GetBool("VSync")) config.Flags |= View_VSync;
    if (args.GetBool("SoftwareRender")) config.Flags |= View_SoftwareRender;
    if (args.GetBool("DeferredCtx")) config.Flags |= View_DeferredContext;
    // The order decides: the platform default comes first, DynamicShaders can clear it, and
    // PrecompileShaders comes last so that it wins over both.
    if (!IsDynamicShaderDefault()) config.Flags |= View_PrecompileShaders;
    if (args.GetBool("DynamicShaders")) config.Flags &= ~uint32_t(View_PrecompileShaders);
    if (args.GetBool("PrecompileShaders")) config.Flags |= View_PrecompileShaders;
    if (Ptr<ArgValue> format = args.GetValue("BufferFormat"))
        ApplyBufferFormat(config, format->GetString(0).ToCStr());
}

bool AppImplBase::SetupDefaultWindow(ViewConfig& config)
{
    if (SetupWindow(String("SF Platform AppBase"), config)) return true;
    Logger::print("[Platform] Setup Window failed.\n");
    return false;
}

} // namespace Lodestone::Platform
