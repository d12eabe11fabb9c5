// The player's input routing into a real movie: what the shell keeps for itself never reaches the
// movie's queue, and losing the window focus makes the movie forget held keys and buttons.
#include "fx/core/MovieImpl.h"
#include "tests/app/RealMovieFixture.h"

using namespace PlayerTesting;

namespace
{

class PlayerInput : public PlayerMovies
{
protected:
    Fx::MovieImpl* Movie() const { return static_cast<Fx::MovieImpl*>(App->mainMovie.GetPtr()); }
    // Counts the events waiting in the movie's queue, so it must be read before a frame has a
    // chance to consume them.
    uint64_t Queued() const { return Movie()->InputEvents.Count; }
};

TEST_F(PlayerInput, ShellGesturesStayOutOfTheQueue)
{
    LoadMain();
    ASSERT_TRUE(App->mainMovie);
    constexpr uint8_t ctrl = 0x2;
    constexpr uint32_t f11 = 122;
    struct Case
    {
        const char* Name;
        std::function<void(TestPlayer&)> Act;
        uint64_t Queued;
    };
    // For F11 the two directions differ: the release is kept back and the press is queued. The
    // plain click is the control that shows an unmodified press at the same point does arrive.
    const Case cases[] = {
        {"Ctrl+click press and release",
         [](TestPlayer& p)
         {
             p.OnMouseButton(0, 0, true, {300, 200}, ctrl);
             p.OnMouseButton(0, 0, false, {300, 200}, ctrl);
         },
         0},
        {"F11 released", [](TestPlayer& p) { p.OnKey(0, f11, 0, false, 0); }, 0},
        {"F11 pressed", [](TestPlayer& p) { p.OnKey(0, f11, 0, true, 0); }, 1},
        {"a plain click",
         [](TestPlayer& p) {
             p.OnMouseButton(0, 0, true, {300, 200}, 0);
         },
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Emptied for each case, so the expected number counts that case's events alone.
        Movie()->InputEvents.Clear();
        c.Act(*App);
        EXPECT_EQ(Queued(), c.Queued);
    }
}

TEST_F(PlayerInput, FocusLossForgetsHeldKeysAndButtons)
{
    LoadMain();
    ASSERT_TRUE(App->mainMovie);
    App->OnKey(0, 65, 'a', true, 0);
    App->OnMouseButton(0, 0, true, {300, 200}, 0);
    // The held key and button are checked after a frame, so the later checks start from a state
    // known to be set.
    Frame();
    ASSERT_TRUE(Movie()->KeyboardStates[0]->IsKeyDown(65));
    ASSERT_EQ(Movie()->MouseStates[0].Buttons, 1u);

    // No frame runs from here on, so the focus change has to take effect within the call itself.
    App->OnFocus(false, 0);
    EXPECT_FALSE(Movie()->IsMovieFocused());
    EXPECT_FALSE(Movie()->KeyboardStates[0]->IsKeyDown(65));
    EXPECT_EQ(Movie()->MouseStates[0].Buttons, 0u);
    App->OnKey(0, 66, 'b', true, 0);
    EXPECT_FALSE(Movie()->KeyboardStates[0]->IsKeyDown(66));

    // The same key that was ignored without focus now registers, which ties the earlier result to
    // the focus and not to the key.
    App->OnFocus(true, 0);
    App->OnKey(0, 66, 'b', true, 0);
    EXPECT_TRUE(Movie()->KeyboardStates[0]->IsKeyDown(66));
}

} // namespace
