#pragma once
// The runtime's message formatter: a format text with numbered placeholders ("{0}", "{1:x}",
// "{0:sw:1:0}") and typed arguments become UTF-8 text in a String, a StringBuffer or a character
// buffer.
//
// A format is used once: construct it over its output, Parse the format text, bind the arguments
// in order (each binding serves every placeholder carrying its number), then FinishFormatting.
// Short messages cost one allocation, the output block: the first 16 pieces and up to 512 bytes
// of argument formatters live inside the format object, and the format text and text arguments
// are referenced in place, so they must outlive the format.
// Nothing is reported: unknown option tokens are ignored, unbound placeholders produce nothing.
// Threading: a format, its formatters and its output belong to the thread that builds them.
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class MessageFormat;

// Base of the argument formatters (not counted: the format owns the ones it makes).
class Formatter
{
public:
    enum Requirement : unsigned
    {
        Req_PrevText = 0x1,
        Req_PrevTextStub = 0x2, // earlier formatters that look ahead give "stub"
        Req_NextText = 0x4,
        Req_Related = 0x8,
    };

    explicit Formatter(MessageFormat* owner = nullptr) : pOwner(owner), Converted(false) {}
    virtual ~Formatter() {}

    // Reads the placeholder's option text; may hand the placeholder to another formatter.
    virtual void Parse(const StringSpan& options);
    // Produces the text (called once, through EnsureConverted).
    virtual void Convert() = 0;
    virtual StringSpan GetResult() const = 0;
    virtual size_t GetSize() const { return GetResult().ByteSize; }

    // Context a formatter needs before converting (none for the formatters of the kernel).
    virtual unsigned GetRequirements(const MessageFormat&, size_t) const { return 0; }
    virtual void SetPrevText(const StringSpan&) {}
    virtual void SetNextText(const StringSpan&) {}
    // 1: the nearest earlier formatter, 2: the nearest later one, 3: GetRelationIndex.
    virtual unsigned GetRelation() const { return 0; }
    virtual size_t GetRelationIndex() const { return 0; }
    virtual void SetRelated(Formatter*) {}

    void EnsureConverted()
    {
        if (!Converted)
        {
            Convert();
            Converted = true;
        }
    }
    bool IsConverted() const { return Converted; }
    MessageFormat* GetOwner() const { return pOwner; }

protected:
    MessageFormat* pOwner;
    bool Converted;
};

// Creates formatters for option tokens it knows, gives the sign characters and resolves
// placeholders without a number. No format of the program installs one.
class FormatProvider
{
public:
    virtual ~FormatProvider() {}
    // A formatter (placed with MessageFormat::AllocFormatter) that takes over with the rest of the
    // option text, or null.
    virtual Formatter* MakeFormatter(MessageFormat& format, const StringSpan& token) = 0;
    virtual char GetPlusChar() const { return '+'; }
    virtual char GetMinusChar() const { return '-'; }
    // The formatter for a placeholder without a number (owned by the provider), or null.
    virtual Formatter* Resolve(MessageFormat& format, const StringSpan& options) = 0;
};

class NumericFormatter : public Formatter
{
public:
    enum Flag : uint8_t
    {
        Flag_Upper = 0x1,
        Flag_Space = 0x2,
        Flag_Left = 0x4,
        Flag_Alternate = 0x8,
    };

    void SetPrecision(unsigned p) { Precision = p & 31; }
    void SetFieldWidth(unsigned w) { FieldWidth = w & 31; }
    void SetFill(char fill) { Fill = fill & 0x7F; }
    void SetPlus(bool on) { Plus = on; }
    void SetSeparator(char sep) { Separator = sep & 0x7F; }
    void SetFlag(Flag flag, bool on) { Flags = on ? uint8_t(Flags | flag) : uint8_t(Flags & ~flag); }

protected:
    NumericFormatter(MessageFormat* owner, unsigned precision) : Formatter(owner)
    {
        Precision = precision;
        FieldWidth = 1;
    }
    // A number specification (flags, width, '.' precision); false when tok is not one.
    bool ReadNumberPattern(const StringSpan& tok);
    char PlusChar() const;
    char MinusChar() const;

    uint32_t Precision : 5;
    uint32_t FieldWidth : 5;
    uint8_t Fill = ' ';
    uint8_t Plus : 1 = 0;
    uint8_t Separator : 7 = 0;
    uint8_t Flags = Flag_Upper;
};

class LongFormatter : public NumericFormatter
{
public:
    LongFormatter(int32_t value, MessageFormat* owner = nullptr);
    LongFormatter(uint32_t value, MessageFormat* owner = nullptr);
    LongFormatter(int64_t value, MessageFormat* owner = nullptr);
    LongFormatter(uint64_t value, MessageFormat* owner = nullptr);

    void Parse(const StringSpan& options) override;
    void Convert() override;
    StringSpan GetResult() const override { return StringSpan(pText, TextSize); }

    void SetBase(unsigned base) { Base = base & 31; }

private:
    // Room for the widest text the options allow: 64 binary digits plus sign or prefix, or 20
    // decimal digits with separators, or a field of 31.
    static constexpr size_t AreaSize = 72;

    uint8_t Base : 5;
    uint8_t IsSigned : 1;
    uint8_t Is64Bit : 1;
    uint64_t Value;
    const char* pText = nullptr;
    size_t TextSize = 0;
    char Area[AreaSize];
};

class DoubleFormatter : public NumericFormatter
{
public:
    enum StyleKind : uint32_t
    {
        Style_Fixed = 0,
        Style_Exponent = 1,
        Style_General = 2,
    };

    explicit DoubleFormatter(double value, MessageFormat* owner = nullptr);

    void Parse(const StringSpan& options) override;
    void Convert() override;
    StringSpan GetResult() const override { return StringSpan(Area, Length); }

    void SetStyle(StyleKind style) { Style = style; }

private:
    StyleKind Style = Style_Fixed;
    double Value;
    size_t Length = 0;
    char Area[348];
};

class StrFormatter : public Formatter
{
public:
    StrFormatter(const StringSpan& text, MessageFormat* owner = nullptr);

    void Parse(const StringSpan& options) override;
    void Convert() override;
    StringSpan GetResult() const override { return Result; }

protected:
    bool NeedsPadding = false;
    char Fill = ' ';
    int32_t RightAlign = 1;
    int32_t FieldWidth = 0;
    size_t Precision;
    StringSpan Text;
    StringBuffer Buffer;
    StringSpan Result;
};

class BoolFormatter : public Formatter
{
public:
    explicit BoolFormatter(bool value, MessageFormat* owner = nullptr)
        : Formatter(owner), BoolFlags(value ? Flag_Value : 0)
    {
    }

    void Parse(const StringSpan& options) override;
    void Convert() override;
    StringSpan GetResult() const override { return Result; }

private:
    enum : uint8_t
    {
        Flag_Value = 0x1,
        Flag_Custom = 0x2,
    };
    uint8_t BoolFlags;
    StringSpan TrueText, FalseText;
    StringSpan Result;
};

// Case texts keyed by 32-bit values; a lookup finds the entry added last.
using HashIntToSpan = Hash<int32_t, StringSpan>;

class SwitchFormatter : public Formatter
{
public:
    SwitchFormatter(int32_t key, MessageFormat* owner = nullptr) : Formatter(owner), Key(key) {}

    // The case list: key and text tokens ended by an optional default text.
    void Parse(const StringSpan& options) override;
    void Convert() override;
    StringSpan GetResult() const override { return Result; }

private:
    int32_t Key;
    HashIntToSpan Cases;
    StringSpan Result;
    StringSpan Default;
};

class RepeatFormatter : public Formatter
{
public:
    RepeatFormatter(int32_t count, MessageFormat* owner = nullptr) : Formatter(owner), Count(count) {}

    // The whole option text is the text to repeat.
    void Parse(const StringSpan& options) override { Text = options; }
    void Convert() override;
    StringSpan GetResult() const override { return StringSpan(Buffer.ToCStr(), Buffer.GetSize()); }

private:
    int32_t Count;
    StringSpan Text;
    StringBuffer Buffer;
};

class MessageFormat : public String::ByteFiller
{
public:
    struct Sink
    {
        enum Kind : uint32_t
        {
            Kind_String = 0,
            Kind_StringBuffer = 1,
            Kind_Buffer = 2,
        };

        Sink(String& s) : SinkKind(Kind_String), Destination(&s), BufferSize(0) {}
        Sink(StringBuffer& b) : SinkKind(Kind_StringBuffer), Destination(&b), BufferSize(0) {}
        Sink(char* buffer, size_t size) : SinkKind(Kind_Buffer), Destination(buffer), BufferSize(size) {}

        Kind SinkKind;
        void* Destination;
        size_t BufferSize;
    };

    explicit MessageFormat(const Sink& output);
    ~MessageFormat();
    MessageFormat(const MessageFormat&) = delete;
    MessageFormat& operator=(const MessageFormat&) = delete;

    void Parse(const char* format);

    void FormatInt(int32_t value);
    void FormatInt(uint32_t value);
    // The float is widened to 64 bits.
    void FormatDouble(float value);
    // Texts are referenced, not copied: they must outlive the format. Null counts as empty.
    void FormatStringArg(const char* text);
    void FormatStringArg(const String& text);
    // A text slice of length bytes (no terminator needed); the form the others reduce to.
    void AddStringArgument(const char* text, size_t length);
    void FormatBool(bool value);

    // Finds the next placeholder numbered CurrentArg (sets FoundPiece).
    bool NextFormatter();
    // Binds the found placeholder to a formatter, which then parses the placeholder's options.
    void Bind(Formatter* formatter, bool owned);
    // The piece holding oldFormatter now holds newFormatter, owned by the format.
    bool ReplaceFormatter(Formatter* oldFormatter, Formatter* newFormatter);
    void FinishFormatting();

    // Storage for a formatter of this format: the inline buffer while it lasts, then the heap; null
    // when the heap refuses.
    void* AllocFormatter(size_t size) { return Formatters.Alloc(size); }

    void SetProvider(FormatProvider* provider) { Provider = provider; }
    FormatProvider* GetProvider() const { return Provider; }
    size_t GetTotalSize() const { return TotalSize; }

    // printf-style formatting through the formatters above; returns the full output size (also
    // when a character buffer cut the text).
    static size_t SPrintF(const Sink& output, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ByteFiller: the pieces in order, until size bytes are written.
    void FillBytes(char* dest, size_t size) override;

private:
    enum PieceKind : uint32_t
    {
        Piece_Text = 0,
        Piece_Placeholder = 1,
        Piece_Formatter = 2,
    };
    struct Piece
    {
        PieceKind Kind;
        uint32_t Length; // text or option bytes (no 255-byte limit)
        const void* Pointer;
        uint8_t ArgIndex; // 255: no number
        bool Owned;       // formatter pieces: destroyed by the format
    };
    static constexpr size_t InlinePieces = 16;

    Piece& PieceAt(size_t i) { return i < InlinePieces ? Pieces[i] : MorePieces[i - InlinePieces]; }
    const Piece& PieceAt(size_t i) const
    {
        return i < InlinePieces ? Pieces[i] : MorePieces[i - InlinePieces];
    }
    // Pieces are written field by field: a temporary copied whole stalls on its narrow stores.
    static void SetPiece(Piece& piece, PieceKind kind, uint32_t length, const void* pointer, uint8_t argIndex,
                         bool owned)
    {
        piece.Kind = kind;
        piece.Length = length;
        piece.Pointer = pointer;
        piece.ArgIndex = argIndex;
        piece.Owned = owned;
    }
    // False when the heap refused room for the piece.
    bool AddPiece(PieceKind kind, uint32_t length, const void* pointer, uint8_t argIndex, bool owned)
    {
        if (PieceCount < InlinePieces)
        {
            SetPiece(Pieces[PieceCount++], kind, length, pointer, argIndex, owned);
            return true;
        }
        return AddMorePiece(Piece{kind, length, pointer, argIndex, owned});
    }
    bool AddMorePiece(const Piece& piece);
    void AddText(const char* text, size_t length)
    {
        if (length) AddPiece(Piece_Text, uint32_t(length), text, 0, false);
    }
    void DestroyFormatter(Formatter* f);
    // A formatter of this format placed by AllocFormatter; null when there is no room for it.
    template <class F, class... A>
    F* NewFormatter(A... args)
    {
        void* block = Formatters.Alloc(sizeof(F));
        return block ? new (block) F(args..., this) : nullptr;
    }
    template <class F, class... A>
    void BindEach(A... args);
    StringSpan PieceText(size_t i);
    void ApplyContext(size_t index, Formatter* f, unsigned requirements);

    uint8_t EscapeChar = '%';
    uint8_t CurrentArg = 0;
    uint32_t UnnumberedCount = 0;
    intptr_t FirstPending = -1;
    size_t TotalSize = 0;
    intptr_t FoundPiece = -1;
    FormatProvider* Provider = nullptr;
    Sink Output;
    size_t PieceCount = 0;
    Piece Pieces[InlinePieces];
    ArrayPOD<Piece> MorePieces;
    InlineBufferAllocator Formatters;

    friend class NumericFormatter;
};

} // namespace Lodestone
