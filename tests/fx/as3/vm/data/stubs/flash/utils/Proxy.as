// The compiler's view of the runtime's Proxy, which the player library the compiler ships does not
// declare; left out of the movies (-externs): the runtime's own class is the one they get.
package flash.utils {
public class Proxy {
    flash_proxy function callProperty(name:*, ...rest):* { return undefined; }
    flash_proxy function deleteProperty(name:*):Boolean { return false; }
    flash_proxy function getDescendants(name:*):* { return undefined; }
    flash_proxy function getProperty(name:*):* { return undefined; }
    flash_proxy function hasProperty(name:*):Boolean { return false; }
    flash_proxy function isAttribute(name:*):Boolean { return false; }
    flash_proxy function nextName(index:int):String { return null; }
    flash_proxy function nextNameIndex(index:int):int { return 0; }
    flash_proxy function nextValue(index:int):* { return undefined; }
    flash_proxy function setProperty(name:*, value:*):void {}
}
}
