#pragma once
// Listener delegates of the shell's services.
//
// A listener interface (for example SystemEventManager::FocusStateChangedDelegate) has one abstract
// invoke with the event's arguments and a virtual destructor; its lambda form wraps one callable.
// A source keeps a DelegateList: subscribe appends the pointer and returns a remover that removes every
// occurrence of it (calling the remover again is harmless). The subscriber owns the delegate and deletes
// it after calling the remover.
//
// notify works on the list as it was when the notification started: a delegate subscribed meanwhile waits
// for the next notification, and one removed meanwhile is not called again (so a listener may remove and
// delete another listener from inside its own call). Not thread-safe: each source says which thread uses
// it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

template <typename Base, typename... Args>
class LambdaDelegate final : public Base
{
public:
    explicit LambdaDelegate(std::function<void(Args...)> fn) : fn(std::move(fn)) {}
    void invoke(Args... args) override
    {
        if (fn) fn(args...);
    }

private:
    std::function<void(Args...)> fn;
};

template <typename Delegate>
class DelegateList
{
public:
    using Remover = std::function<void()>;

    Remover subscribe(Delegate* delegate)
    {
        entries.push_back(Entry{delegate, nextSerial++});
        return [this, delegate] { remove(delegate); };
    }

    void remove(Delegate* delegate)
    {
        std::erase_if(entries, [delegate](const Entry& e) { return e.delegate == delegate; });
    }

    template <typename... Args>
    void notify(const Args&... args)
    {
        const std::vector<Entry> snapshot = entries;
        for (const Entry& e : snapshot)
            if (isLive(e.serial)) e.delegate->invoke(args...);
    }

    size_t size() const { return entries.size(); }

private:
    struct Entry
    {
        Delegate* delegate;
        uint64_t serial; // tells a re-subscription at a reused address from the removed one
    };

    bool isLive(uint64_t serial) const
    {
        return std::any_of(entries.begin(), entries.end(),
                           [serial](const Entry& e) { return e.serial == serial; });
    }

    std::vector<Entry> entries;
    uint64_t nextSerial = 0;
};
