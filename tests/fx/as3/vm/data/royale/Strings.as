// String and RegExp edges traced from script initialisation: positions over UTF-8, the cut and
// split rules, the pattern members, the RegExp text form, lastIndex and exec's result.
package {
import flash.display.Sprite;

public class Strings extends Sprite {
    public function Strings() {
    }
}
}

function err(f:Function):String {
    try {
        f();
        return "none";
    } catch (e:Error) {
        return e.toString();
    }
    return "";
}

function pieces(a:Array):String {
    return a.length + ":" + a.join("|");
}

var s:String = "abc";
// Untyped, so calls the compiler would refuse reach the members.
var u:* = s;
var RE:* = RegExp;
trace("indexOf", s.indexOf(""), s.indexOf("", 10), "abcabc".indexOf("c", 3), s.indexOf("z"), "héllo".indexOf("l"));
trace("lastIndexOf", s.lastIndexOf("", 100), s.lastIndexOf(""), "abcabc".lastIndexOf("b"), "abcabc".lastIndexOf("b", 3));
trace("NaN positions", "[" + s.charAt(NaN) + "]", s.charCodeAt(NaN), u.charAt(), s.charCodeAt(1));
trace("localeCompare", "ab".localeCompare("ac"), "abc".localeCompare("ab"), "a".localeCompare("a"));
trace("substring", "hello world".substring(5, 2), "[" + "hello".substring(-5, -2) + "]", "hello".substring(2));
trace("slice substr", "hello".slice(-3), "hello".slice(1, -1), "hello".substr(-3, 2), "hello".substr(1));
trace("length", "𐀀".length, "a𐀀b".charAt(2), "héllo".length);
trace("fromCharCode", String.fromCharCode(65, 66, 67), String.fromCharCode(65601), String.fromCharCode().length,
      String.fromCharCode(0xD800).length);
trace("replace", "banana".replace("a", "$&"), "aaa".replace(/x*/g, ""), "abab".replace(/b/g, "-"), "abc".replace(/x*/g, "-"));
var comma:RegExp = /,/;
trace("split", pieces("a,b,c".split(",")), pieces("a,b,".split(",")), pieces("abc".split("", 2)), pieces("".split(",")),
      pieces("a,b,c".split(",", 0)), pieces("aaa".split("aa")), pieces("a,b".split(comma)), comma.global);
trace("nul piece", ("a" + String.fromCharCode(0) + "b,c").split(",")[0].length);
trace("toString", err(function():void { String.prototype.toString.call(5); }), "[" + String.prototype.toString() + "]",
      "x".toString(), "x".valueOf());
trace("text form", new RegExp("a.c", "gmi"), new RegExp("a.c", "xs"), RE("b", "g"), /q/);
trace("1100", err(function():void { new RegExp(/a/, "g"); }), new RegExp(/a/g));
var r:RegExp = /a/g;
r.lastIndex = -5;
trace("lastIndex", r.lastIndex, r.exec("aaa"), r.lastIndex);
var e:RegExp = /x*/g;
e.lastIndex = 3;
var m:* = e.exec("abcdef");
trace("empty global", m.index, e.lastIndex);
var p:RegExp = /b/;
p.exec("abc");
trace("non-global", p.lastIndex, p.test("abc"), p.lastIndex);
trace("byte index", /\d/.exec("é5").index);
var g:* = /(a)|(b)/.exec("b");
trace("groups", g.length, g[1], g[2], g.input);
var n:* = /(?P<first>a)(?P<second>x)?/.exec("za");
trace("named", n.first, "[" + n.second + "]", n.index);
trace("bad pattern", new RegExp("(").exec("("), new RegExp("(").test("("));
trace("match", "abab".match(/b/g), "abab".match("b"), "abab".match(/x/));
trace("search", "héllo".search("l+"), "abc".search(/x/));
trace("case", "aBc".toUpperCase(), "AbC".toLowerCase());
trace("concat", "x".concat(1, null, undefined));
