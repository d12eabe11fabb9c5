package lookup {
public dynamic class Loose {
    public var fixed:int = 4;
}
}
