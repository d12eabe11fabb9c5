#pragma once
// The Key class of the older engine (class id 26): getAscii, getCode, isDown and isToggled on the
// class object, over the six keyboard states of the movie and the key each keyboard last pressed.
//
// The script root listens to the movie's keyboards and records every key press in its KeyObject,
// one record per keyboard. Scripts read keyboard 0 unless the script globals' extensions switch is
// on, when an extra argument names the keyboard; a keyboard past the six reads 0 or false.
//
// Threading: the movie's thread. Errors: isDown and isToggled without a key code log a script
// error and answer nothing; a this other than the Key class object leaves the result untouched.
#include <cstdint>

namespace Lodestone::Fx
{
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

// The keys a movie's keyboards last pressed, kept by the movie's script root.
class KeyObject
{
public:
    static constexpr unsigned KeyboardCount = 6;

    explicit KeyObject(MovieImpl* movie) : pMovie(movie) {}
    // The movie whose keyboard states the Key methods read.
    MovieImpl* GetMovie() const { return pMovie; }

    // Records a press; a keyboard past the records is ignored.
    void OnKeyDown(unsigned keyboard, uint32_t code, uint8_t ascii);
    // 0 for a keyboard past the records or one that pressed nothing yet.
    int32_t GetKeyCode(uint32_t keyboard) const
    {
        return keyboard < KeyboardCount ? Records[keyboard].Code : 0;
    }
    uint8_t GetAscii(uint32_t keyboard) const
    {
        return keyboard < KeyboardCount ? Records[keyboard].Ascii : 0;
    }

private:
    struct Record
    {
        int32_t Code = 0;
        uint8_t Ascii = 0;
    };
    Record Records[KeyboardCount];
    MovieImpl* pMovie;
};

// Class id 26: the four methods on the class object.
extern const ClassRow KeyClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry KeyMethods[];

} // namespace Lodestone::Fx::AS2
