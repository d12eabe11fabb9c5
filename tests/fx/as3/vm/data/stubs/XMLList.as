// The compiler's declaration of a class the engine defines (kept out of the movies).
package { public final dynamic class XMLList { public function XMLList(value:* = undefined) {} } }
