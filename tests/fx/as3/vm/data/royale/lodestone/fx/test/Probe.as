// A class in the runtime's extension package: loading never creates it from the block.
package lodestone.fx.test {
public class Probe {
    public var hits:int = 1;
}
}
