// The compiler's declaration of a class the engine defines (kept out of the movies).
package { public final class QName { public function QName(a:* = undefined, b:* = undefined) {} public function get localName():String { return null; } public function get uri():* { return null; } } }
