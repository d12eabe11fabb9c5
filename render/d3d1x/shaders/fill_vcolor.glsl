void main()
{
    fragColor = finishFill(vcolor);
}
