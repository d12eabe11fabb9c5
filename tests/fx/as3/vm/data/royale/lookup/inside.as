package lookup {
public namespace inside = "http://example.org/lookup/inside";
}
