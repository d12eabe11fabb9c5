// The compiler's declaration of a class the engine defines (kept out of the movies).
package { public final class Namespace { public function Namespace(a:* = undefined, b:* = undefined) {} public function get prefix():* { return null; } public function get uri():String { return null; } } }
